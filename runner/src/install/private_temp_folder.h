// A private folder for one install's package in the temporary folder (LUMO_TMP_DIR), so no other
// user of /tmp can put a link where the package is written, and two installs never share a file.
#pragma once

#include <filesystem>

namespace lumo {

class PrivateTempFolder {
 public:
  PrivateTempFolder();   // path() is empty when the folder could not be made
  ~PrivateTempFolder();  // removes the folder with everything in it
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lumo
