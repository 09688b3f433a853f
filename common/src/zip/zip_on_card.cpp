/*
 * Checks an archive's paths against what is already below the destination descriptor. components
 * splits a path into its non-empty parts other than ".", and joined puts them back with single
 * slashes. link_stays_inside and CardCheck::check both work on these forms. link_stays_inside
 * resolves a link target part by part, consulting the archive's own links before the card's.
 * CardCheck::check walks each prefix of an entry's path with fstatat and keeps the folders it
 * finds, and the prefixes found absent, for later calls.
 */
#include "zip/zip_on_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>

#include "posix/errno_text.h"

namespace lumo {
namespace {

constexpr int kMostLinksFollowed = 40;         // as the kernel's own limit on a path
constexpr std::size_t kLongestName = 255;      // NAME_MAX of every file system the card may hold
constexpr std::size_t kMostRemembered = 8192;  // folders known to be there or not

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Empty parts and "." are dropped, so "./a//b/" yields {"a", "b"}; ".." is kept for the caller
    // to resolve.
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// The target of the link at `path` below the destination, or nothing when no link is there.
std::optional<std::string> card_link(int destination_fd, const std::string& path) {
  if (destination_fd < 0) return std::nullopt;
  // readlinkat does not terminate the text, so the buffer is cut to the returned length; any
  // failure, including a path that is not a link, reads as no link.
  std::string target(4096, '\0');
  const ssize_t length = ::readlinkat(destination_fd, path.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

ZipFailure unsafe(const ZipEntry& entry, std::string why) {
  return zip_failure(ZipFault::unsafe_entry, entry.name, std::move(why));
}

}  // namespace

bool link_stays_inside(int destination_fd, const std::string& link_path, const std::string& target,
                       const ArchiveLinks& links) {
  if (target.empty() || target.front() == '/') return false;
  // Resolution starts in the link's own folder: for link "a/l" with target "../../b", where is
  // {"a"}, the first ".." empties it and the second returns false.
  std::vector<std::string> where = components(link_path);
  if (!where.empty()) where.pop_back();
  std::deque<std::string> todo;
  for (std::string& part : components(target)) todo.push_back(std::move(part));
  int followed = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (where.empty()) return false;
      where.pop_back();
      continue;
    }
    where.push_back(std::move(part));
    const std::string path = joined(where);
    std::optional<std::string> next;
    if (const auto it = links.find(path); it != links.end())
      next = it->second;
    else
      next = card_link(destination_fd, path);
    // A part that is no link stays in where, and the next part comes from the queue.
    if (!next) continue;
    // followed counts every link met in the whole resolution, so a loop such as a -> b, b -> a is
    // refused after 40 steps.
    if (++followed > kMostLinksFollowed || next->empty() || next->front() == '/') return false;
    where.pop_back();
    const std::vector<std::string> more = components(*next);
    todo.insert(todo.begin(), more.begin(), more.end());
  }
  return true;
}

ZipStatus CardCheck::check(const ZipEntry& entry, const std::string& path) {
  // What is known of the card's folders is a cache: dropped when it grows large.
  if (folders_.size() + absent_.size() > kMostRemembered) {
    // Clearing only loses cached answers; later checks call fstatat again.
    folders_.clear();
    absent_.clear();
  }
  // Names are checked before the descriptor, so this rule holds even when destination_fd_ is -1.
  for (const std::string& part : components(path)) {
    if (part.size() > kLongestName)
      return zip_failure(ZipFault::write_failed, entry.name,
                         "file name too long: " + errno_description(ENAMETOOLONG), ENAMETOOLONG);
  }
  if (destination_fd_ < 0) return ZipStatus::success();
  // Each prefix ending at a slash is visited, then the whole path: for "a/b/c" that is "a", "a/b",
  // "a/b/c".
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    const bool last = end == std::string::npos;
    const std::string prefix = last ? path : path.substr(0, end);
    // The whole path is never taken from folders_, since its kind must be compared with the
    // entry's.
    if (!last && folders_.count(prefix) != 0) continue;
    // Nothing can exist below an absent prefix, so the walk stops with success.
    if (absent_.count(prefix) != 0) break;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link show as itself rather than as its target.
    if (::fstatat(destination_fd_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!last) absent_.insert(prefix);
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link entry may take the place of a link; nothing else replaces or passes one.
      if (last && entry.kind == ZipEntryKind::symlink) break;
      return unsafe(entry, "goes through the link " + prefix + " on the card");
    }
    if (last) {
      if (S_ISDIR(st.st_mode) && entry.kind != ZipEntryKind::folder)
        return unsafe(entry, "a folder of that name is in the way");
      if (!S_ISDIR(st.st_mode) && entry.kind == ZipEntryKind::folder)
        return unsafe(entry, "a file of that name is in the way");
      break;
    }
    // An inner prefix that exists but is no folder cannot hold the rest of the path.
    if (!S_ISDIR(st.st_mode)) return unsafe(entry, prefix + " is not a folder");
    folders_.insert(prefix);
  }
  return ZipStatus::success();
}

}  // namespace lumo
