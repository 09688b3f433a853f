// Share tokens handed out for the life of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace lumo {

// One token handed out for a share link, recorded as the item was when the token was made.
struct ShareEntry {
  std::string token;
  std::string name;
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool is_dir = false;
};

// Shared by the request workers behind its lock; entries are never removed.
struct ShareRegistry {
  std::mutex mutex;
  std::map<std::string, ShareEntry> entries;  // token -> entry
};

}  // namespace lumo
