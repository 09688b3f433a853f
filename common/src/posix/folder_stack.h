// The branch of a depth-first folder walk, kept on the heap however deep the tree goes. Each
// folder's listing is read whole when the walk enters it (packed, a few bytes beyond the names
// themselves), so its handle can be closed while the walk is further down: at most kOpenWindow
// folders are open at once (a device allows 1,024 descriptors; a card can hold a chain of folders
// thousands deep). A closed folder is opened again when the walk climbs back to it, from the folder
// below it by "..", or by name from the nearest open ancestor, and is checked to be the very folder
// it left (device and inode); anything else ends the walk with an error rather than let it act on
// another folder.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "posix/dir_handle.h"
#include "posix/packed_names.h"
#include "result.h"

namespace lumo {

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

FolderId folder_id(const struct stat& info);

struct ListedName {
  std::string name;
  unsigned char type;  // as the listing reported it; DT_UNKNOWN where the file system does not say
};

class FolderStack {
 public:
  static constexpr std::size_t kOpenWindow = 32;

  enum class Links {
    Never,   // every folder on the branch is opened with O_NOFOLLOW
    Follow,  // a link to a folder is walked as the folder
  };

  // Starts the branch at `top` (an open folder that stays open to the end) and reads its listing.
  static Result<FolderStack> start(DirHandle top, Links links);

  FolderStack(FolderStack&&) noexcept = default;
  FolderStack& operator=(FolderStack&&) noexcept = default;

  bool empty() const { return levels_.empty(); }
  std::size_t depth() const { return levels_.size(); }

  // The deepest folder's descriptor; open while it is the deepest.
  int fd() const;
  // Its identity and its name in the folder above it (empty for the top).
  FolderId id() const { return levels_.back().id; }
  const std::string& name() const { return levels_.back().name; }
  // Whether a folder with this identity is already on the branch (a cycle of links).
  bool on_branch(FolderId id) const;

  // The deepest folder's next listed name, or nothing when all were taken. The name stays as it is
  // until the next call (push and pop leave it alone, so it can be pushed).
  const ListedName* next_name();

  // Enters the folder `name` of the deepest folder: opens it (never through a link with
  // Links::Never), reads its listing and makes it the deepest. Closes the handles that leave the
  // window.
  Status push(const std::string& name);

  // Leaves the deepest folder; the one above it, if any, is open again afterwards (an error when it
  // cannot be opened or is no longer the same folder; the branch is then left empty).
  Status pop();

 private:
  struct Level {
    std::string name;
    FolderId id;
    PackedNames::Mark start;  // where its listing starts in names_
    PackedNames::Mark next;   // the next name to hand out
    PackedNames::Mark end;
    std::optional<DirHandle> handle;
  };

  explicit FolderStack(Links links) : links_(links) {}
  Result<Level> enter(DirHandle handle, std::string name);
  Result<DirHandle> open_child(int parent_fd, const std::string& name) const;
  Status reopen_deepest(const std::optional<DirHandle>& below);

  Links links_;
  std::vector<Level> levels_;
  PackedNames names_;     // the listings of every folder on the branch
  ListedName current_{};  // the name next_name() handed out last
};

}  // namespace lumo
