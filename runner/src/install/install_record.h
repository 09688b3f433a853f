// The record of the last app install's progress, polled by the portal page.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lumo {

struct InstallStatusRecord {
  std::string app_id;
  std::string status = "idle";
  std::string message = "Sẵn sàng";
  std::uint32_t progress = 0;
};

// Shared by the request workers and the install threads behind its lock.
// Installs run one at a time: `running` names the app whose install holds the one slot.
struct InstallStatus {
  std::mutex mutex;
  InstallStatusRecord record;
  std::optional<std::string> running;
};

}  // namespace lumo
