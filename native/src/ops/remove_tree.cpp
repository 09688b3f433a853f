#include "remove_tree.h"

#include <fcntl.h>

#include <cerrno>

#include "fs/remove_tree.h"
#include "op_context.h"
#include "posix/errno_text.h"
#include "unique_fd.h"

namespace lumo {

RemoveOutcome remove_entry(const std::filesystem::path& path) {
  const std::filesystem::path item = path.has_filename() ? path : path.parent_path();
  const std::filesystem::path parent = item.has_parent_path() ? item.parent_path() : ".";
  const UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return RemoveOutcome{0, os_error("open", parent, errno)};
  const TreeRemoval removal =
      remove_tree_at(parent_fd.get(), item.filename().native(), path.native(), OnRemoveError::GoOn);
  return RemoveOutcome{removal.removed, removal.status};
}

}  // namespace lumo
