// The result of one successful update check, passed from the update worker to the frame loop.
#pragma once

#include <string>

namespace lumo {

struct UpdateInfo {
  std::string current_version;
  std::string latest_version;
  std::string download_url;
  std::string description;
  bool has_update = false;
};

}  // namespace lumo
