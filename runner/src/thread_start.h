// Threads with a chosen stack size (the default of 8 MiB is far more than the runner's threads use,
// and address space is scarce on 32-bit devices).
#pragma once

#include <cstddef>
#include <functional>

#include "result.h"

namespace lumo {

// Starts `body` on a new detached thread whose stack holds `stack_size` bytes.
Status start_detached_thread(std::size_t stack_size, std::function<void()> body);

}  // namespace lumo
