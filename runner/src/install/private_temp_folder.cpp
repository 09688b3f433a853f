/*
 * Makes a uniquely named folder from a pattern with mkdtemp, keeps its path only on success, and
 * removes the whole folder on destruction.
 */
#include "install/private_temp_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>

#include "device_paths.h"

namespace lumo {

PrivateTempFolder::PrivateTempFolder() {
  std::string pattern = (temp_folder() / "lumo-install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

PrivateTempFolder::~PrivateTempFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace lumo
