// Starting detached worker threads.
#pragma once

#include <cstddef>
#include <functional>

#include "result.h"

namespace lumo {

// Runs `body` on a new detached thread. A non-zero `stack_size` sets the thread's stack in bytes
// (the default of 8 MiB is far more than most workers need, and address space is scarce on 32-bit
// devices). The error carries the pthread error number.
Status start_detached(std::function<void()> body, std::size_t stack_size = 0);

// As start_detached, but a thread that cannot start stops the program at once:
// "failed to spawn thread: <reason> (os error N)" on standard error and exit status 101.
void start_detached_or_exit(std::function<void()> body, std::size_t stack_size = 0);

}  // namespace lumo
