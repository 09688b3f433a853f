// The record of the last app install's progress, polled by the portal page.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace lumo {

struct InstallStatusRecord {
  std::string app_id;
  std::string status = "idle";
  std::string message = "Sẵn sàng";
  std::uint32_t progress = 0;
};

// Shared by the request workers and the install threads behind its lock.
struct InstallStatus {
  std::mutex mutex;
  InstallStatusRecord record;
};

}  // namespace lumo
