// The file app's own version record, written at start-up when the app folder has none.
#pragma once

#include <filesystem>

namespace lumo {

// Writes <root>/Apps/lumo-file/version.json as {"id":"lumo-file","version":"1.2.2"} and a newline
// when the folder exists and the file does not. An existing file is never touched; a write error
// is ignored.
void write_start_version_record(const std::filesystem::path& storage_root);

}  // namespace lumo
