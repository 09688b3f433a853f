#include "op_context.h"

#include <fcntl.h>

#include <system_error>

namespace lumo {

int OpContext::move_rename(const char* from, const char* to) const {
  return disk->rename(AT_FDCWD, from, AT_FDCWD, to);
}

void OpContext::report(const std::filesystem::path& current) {
  if (!progress) return;
  done.current = current;
  progress(done);
}

}  // namespace lumo
