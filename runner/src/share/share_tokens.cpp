/*
 * Makes share tokens from a millisecond clock reading and keeps shared items in a ShareRegistry,
 * whose mutex guards its token-to-entry map. create_share fills an entry from the path and a stat
 * of it, then stores the entry under the lock. shared_path_of later looks a token up and checks
 * the item on disk again before returning its path.
 */
#include "share_tokens.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "utf8_text.h"

namespace lumo {

namespace fs = std::filesystem;

std::uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::string share_token(std::uint64_t unix_millis) {
  char buf[32];
  // 4096 gives "1000"; a 64-bit value needs at most 16 hex digits, so the 32-byte buffer always
  // holds it.
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(unix_millis));
  return buf;
}

std::string share_item_name(const fs::path& path) {
  fs::path last = path.filename();
  // A trailing slash leaves no filename, so "a/b/" takes "b" from its parent; "/" has no relative
  // part and stays empty.
  if (last.empty() && path.has_relative_path()) last = path.parent_path().filename();
  const std::string& text = last.native();
  if (text.empty() || text == "." || text == "..") return {};
  return lossy_utf8(text);
}

ShareEntry create_share(ShareRegistry& registry, const fs::path& path, std::uint64_t unix_millis) {
  ShareEntry entry;
  entry.token = share_token(unix_millis);
  entry.name = share_item_name(path);
  entry.path = path;
  struct stat st {};
  // The stat runs before the lock is taken, so a slow disk does not hold up other registry users;
  // on failure is_dir and size keep their defaults.
  if (::stat(path.c_str(), &st) == 0) {
    entry.is_dir = S_ISDIR(st.st_mode);
    if (!entry.is_dir) entry.size = static_cast<std::uint64_t>(st.st_size);
  }
  std::lock_guard lock(registry.mutex);
  registry.entries.insert_or_assign(entry.token, entry);
  return entry;
}

std::optional<fs::path> shared_path_of(ShareRegistry& registry, std::string_view token) {
  std::lock_guard lock(registry.mutex);
  // The map's key is a std::string, so the view is copied to look it up.
  const auto it = registry.entries.find(std::string(token));
  if (it == registry.entries.end()) return std::nullopt;
  struct stat st {};
  if (::stat(it->second.path.c_str(), &st) != 0) return std::nullopt;
  // stat follows links; sockets, FIFOs and devices are refused like a missing item.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;
  return it->second.path;
}

}  // namespace lumo
