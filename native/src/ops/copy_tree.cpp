#include "copy_tree.h"

#include <fcntl.h>

#include <cerrno>

#include "fs/copy_tree.h"
#include "posix/errno_text.h"
#include "unique_fd.h"

namespace lumo {

Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination, OpContext& context,
                          CreatedItems* created) {
  const auto record = [created](const std::filesystem::path& made) {
    if (created) created->add(made);
  };
  const std::filesystem::path to =
      destination.has_filename() ? destination : destination.parent_path();
  const std::filesystem::path to_parent = to.has_parent_path() ? to.parent_path() : ".";
  if (Status status = make_folders(to_parent, *context.disk, record); !status) return status;
  const std::filesystem::path from = source.has_filename() ? source : source.parent_path();
  const std::filesystem::path from_parent = from.has_parent_path() ? from.parent_path() : ".";
  const UniqueFd from_dir(::open(from_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from_dir.valid()) return os_error("open folder", source, errno);
  const UniqueFd to_dir(::open(to_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to_dir.valid()) return os_error("open folder", to_parent, errno);
  return copy_tree_at(from_dir.get(), from.filename().native(), to_dir.get(),
                      to.filename().native(), to, copy_rules(context),
                      copy_hooks(context, created));
}

}  // namespace lumo
