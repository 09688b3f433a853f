// The records that the request workers and the install threads share, each behind its own lock.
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

// Share tokens for the life of the process; entries are never removed.
struct ShareRegistry {
  std::mutex mutex;
  std::map<std::string, ShareEntry> entries;  // token -> entry
};

// Progress of the last app install, polled by the portal page.
struct InstallStatusRecord {
  std::string app_id;
  std::string status = "idle";
  std::string message = "Sẵn sàng";
  std::uint32_t progress = 0;
};

struct InstallStatus {
  std::mutex mutex;
  InstallStatusRecord record;
};

}  // namespace lumo
