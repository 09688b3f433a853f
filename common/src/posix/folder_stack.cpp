/*
 * Keeps the branch of a depth-first walk. Each entered folder's listing is read at once into the
 * shared PackedNames, and a Level records its name, device and inode, its span of names and a
 * handle that may be closed. push opens a child relative to the deepest handle and trims the open
 * window. pop drops the deepest listing and, when the folder above was closed, reopens it and
 * checks its identity. fd(), id(), name(), next_name() and pop() read levels_.back(), so they need
 * a non-empty branch.
 */
#include "posix/folder_stack.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "posix/errno_text.h"

namespace lumo {

FolderId folder_id(const struct stat& info) {
  return FolderId{info.st_dev, info.st_ino};
}

namespace {

Result<FolderId> id_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error("stat folder", errno);
  return folder_id(info);
}

Error moved_away(const std::string& name) {
  return os_error("folder " + name + " was replaced while it was walked", ESTALE);
}

}  // namespace

Result<FolderStack::Level> FolderStack::enter(DirHandle handle, std::string name) {
  const auto id = id_of(handle.fd());
  if (!id) return id.error();
  // Before anything is added, start, next and end all sit at the store's end; a failed read drops
  // back to it.
  const PackedNames::Mark start = names_.end();
  Level level{std::move(name), *id, start, start, start, std::nullopt};
  while (const auto entry = handle.next()) names_.add(entry->name, entry->type);
  if (handle.error() != 0) {
    names_.drop_from(start);
    return os_error("read folder " + level.name, handle.error());
  }
  level.end = names_.end();
  level.handle = std::move(handle);
  return level;
}

Result<FolderStack> FolderStack::start(DirHandle top, Links links) {
  FolderStack stack(links);
  auto level = stack.enter(std::move(top), std::string());
  if (!level) return level.error();
  stack.levels_.push_back(std::move(*level));
  return stack;
}

int FolderStack::fd() const {
  return levels_.back().handle->fd();
}

bool FolderStack::on_branch(FolderId id) const {
  for (const Level& level : levels_) {
    if (level.id == id) return true;
  }
  return false;
}

const ListedName* FolderStack::next_name() {
  Level& level = levels_.back();
  const auto listed = names_.read(level.next, level.end);
  if (!listed) return nullptr;
  current_.name.assign(listed->name);
  current_.type = listed->type;
  return &current_;
}

Result<DirHandle> FolderStack::open_child(int parent_fd, const std::string& name) const {
  return DirHandle::open_at(parent_fd, name, links_ == Links::Follow);
}

Status FolderStack::push(const std::string& name) {
  auto child = open_child(fd(), name);
  if (!child) return child.error();
  auto level = enter(std::move(*child), name);
  if (!level) return level.error();
  levels_.push_back(std::move(*level));
  // The top stays open; of the rest only the deepest kOpenWindow do.
  if (levels_.size() > kOpenWindow + 1) levels_[levels_.size() - 1 - kOpenWindow].handle.reset();
  return Status::success();
}

Status FolderStack::pop() {
  // The handle of the folder being left is kept alive until after reopening, so its ".." can be
  // used.
  std::optional<DirHandle> below = std::move(levels_.back().handle);
  names_.drop_from(levels_.back().start);
  levels_.pop_back();
  if (levels_.empty() || levels_.back().handle) return Status::success();
  Status reopened = reopen_deepest(below);
  if (!reopened) {
    // A branch that could not be reopened is cleared whole, listings included, so no later call
    // acts on an unchecked folder.
    levels_.clear();
    names_.drop_from(PackedNames::Mark{});
  }
  return reopened;
}

Status FolderStack::reopen_deepest(const std::optional<DirHandle>& below) {
  Level& deepest = levels_.back();
  // The quick way: the parent of the folder just left, as long as it is the folder recorded (it is
  // not when that folder was reached through a link, or was moved).
  if (below) {
    auto parent = DirHandle::open_at(below->fd(), "..", false);
    if (parent) {
      const auto id = id_of(parent->fd());
      if (id && *id == deepest.id) {
        deepest.handle = std::move(*parent);
        return Status::success();
      }
    }
  }
  // Else by name from the nearest open ancestor, every step checked.
  std::size_t open = levels_.size() - 1;
  while (!levels_[open].handle) --open;  // the top is always open
  int parent_fd = levels_[open].handle->fd();
  std::optional<DirHandle> outside_window;
  // Each step opens by name from the folder before it and compares identities. Levels within the
  // window keep their handle; the rest are held only until the next step has opened through them.
  for (std::size_t k = open + 1; k < levels_.size(); ++k) {
    Level& level = levels_[k];
    auto handle = open_child(parent_fd, level.name);
    if (!handle) return handle.error();
    const auto id = id_of(handle->fd());
    if (!id) return id.error();
    if (*id != level.id) return moved_away(level.name);
    if (k + kOpenWindow >= levels_.size()) {
      level.handle = std::move(*handle);
      parent_fd = level.handle->fd();
    } else {
      outside_window = std::move(*handle);
      parent_fd = outside_window->fd();
    }
  }
  return Status::success();
}

}  // namespace lumo
