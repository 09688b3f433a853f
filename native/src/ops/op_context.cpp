#include "op_context.h"

#include <fcntl.h>

#include <system_error>

#include "posix/errno_text.h"

namespace lumo {

int OpContext::move_rename(const char* from, const char* to) const {
  return disk->rename(AT_FDCWD, from, AT_FDCWD, to);
}

void OpContext::report(const std::filesystem::path& current) {
  if (!progress) return;
  done.current = current;
  progress(done);
}

Error errno_error(std::string_view what, const std::filesystem::path& path, int err) {
  std::string text(what);
  text += " '";
  text += path.native();
  text += "': ";
  text += errno_description(err);
  return make_error(std::move(text), err);
}

}  // namespace lumo
