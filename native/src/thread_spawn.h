// Starting the explorer's detached worker threads.
#pragma once

#include <functional>

namespace lumo {

// Runs `body` on a new detached thread. When the system cannot start a thread the program stops at
// once: "failed to spawn thread: <reason>" on standard error and exit status 101.
void spawn_detached_thread(std::function<void()> body);

}  // namespace lumo
