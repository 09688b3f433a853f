// The body of each request worker thread.
#pragma once

#include "web/runner_context.h"

namespace lumo {

// Takes requests from the server's queue and routes them, for ever. A failed receive (or a wake-up
// without a request) pauses 20 ms before the next one.
[[noreturn]] void request_worker(RunnerContext context);

// One step of the loop above; false when no request was handled.
bool serve_next_request(const RunnerContext& context);

}  // namespace lumo
