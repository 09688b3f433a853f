/*
 * Each worker loops on the shared server queue, routing every received request and sleeping 20 ms
 * whenever receive returns nothing.
 */
#include "request_worker.h"

#include <chrono>
#include <thread>

#include "router.h"

namespace lumo {

bool serve_next_request(const RunnerContext& context) {
  auto request = context.server->receive();
  if (!request) return false;
  handle_request(**request, context);
  return true;
}

void request_worker(RunnerContext context) {
  for (;;) {
    if (!serve_next_request(context)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace lumo
