// The ZIP extraction dialog: where to unpack the archive (its own subfolder, here, ROMs or Apps).
#pragma once

#include <filesystem>
#include <string>

#include "model/file_entry.h"
#include "screens/screen_contract.h"

namespace lumo {

// Browse's A on a ZIP file: the dialog for that entry, option 0 highlighted.
screen::ExtractZip open_extract_dialog(const FileEntry& zip);

// The folder option 0 to 3 unpacks into, for a dialog opened in `current_dir` on the card `card`.
std::filesystem::path extract_destination(const screen::ExtractZip& dialog,
                                          const std::filesystem::path& current_dir,
                                          const std::filesystem::path& card);

AppState handle_button(ExplorerState&, screen::ExtractZip&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::ExtractZip&);

}  // namespace lumo
