#include "op_context.h"

#include <cstdio>
#include <system_error>

#include "posix/errno_text.h"

namespace lumo {

int OpContext::move_rename(const char* from, const char* to) const {
  return seams.move_rename ? seams.move_rename(from, to) : std::rename(from, to);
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
