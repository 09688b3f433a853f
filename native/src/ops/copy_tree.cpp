#include "copy_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "posix/dir_handle.h"

namespace lumo {
namespace {

struct Level {
  DirHandle dir;
  std::filesystem::path source;
  std::filesystem::path destination;
};

// mkdir that accepts an existing folder; a folder it made is recorded.
Status make_folder(const std::filesystem::path& path, CreatedItems* created) {
  if (::mkdir(path.c_str(), 0777) == 0) {
    if (created) created->add(path);
    return Status::success();
  }
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Status::success();
  }
  return errno_error("create folder", path, err == EEXIST ? ENOTDIR : err);
}

// The destination and every missing ancestor, outermost first.
Status make_folders(const std::filesystem::path& path, CreatedItems* created) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = path;
  struct stat st {};
  while (!at.empty() && ::stat(at.c_str(), &st) != 0 && errno == ENOENT) {
    missing.push_back(at);
    if (!at.has_relative_path()) break;
    at = at.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (Status status = make_folder(*it, created); !status) return status;
  }
  return make_folder(path, created);
}

Status open_level(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::vector<Level>& stack) {
  Result<DirHandle> dir = DirHandle::open(source);
  if (!dir) return errno_error("open folder", source, dir.error().code);
  stack.push_back({std::move(*dir), source, destination});
  return Status::success();
}

}  // namespace

Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination, OpContext& context,
                          CreatedItems* created) {
  if (Status status = make_folders(destination, created); !status) return status;
  std::vector<Level> stack;
  if (Status status = open_level(source, destination, stack); !status) return status;

  while (!stack.empty()) {
    Level& level = stack.back();
    const std::optional<DirEntryRef> item = level.dir.next();
    if (!item) {
      if (level.dir.error() != 0)
        return errno_error("read folder", level.source, level.dir.error());
      stack.pop_back();
      continue;
    }
    const std::filesystem::path from = level.source / item->name;
    const std::filesystem::path to = level.destination / item->name;

    unsigned char type = item->type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(from.c_str(), &st) != 0) return errno_error("stat", from, errno);
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      if (Status status = make_folder(to, created); !status) return status;
      if (Status status = open_level(from, to, stack); !status) return status;
      continue;
    }
    Status status = type == DT_LNK && context.links_as_links
                        ? copy_link_to(from, to, created)
                        : copy_file_to(from, to, context, created);
    if (!status) return status;
  }
  return Status::success();
}

}  // namespace lumo
