/*
 * Publishes the current item, with the running counters, to the progress callback when one is set.
 */
#include "op_context.h"

namespace lumo {

void OpContext::report(const std::filesystem::path& current) {
  if (!progress) return;
  done.current = current;
  progress(done);
}

}  // namespace lumo
