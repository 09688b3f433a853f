// Start-up repair of the maker's launcher app when its files were unpacked straight into Apps/
// instead of Apps/lumo-hub/.
#pragma once

#include <filesystem>

namespace lumo {

// Looks for the launcher's marker files in <root>/Apps and, when one is there, moves the launcher's
// files and folders into <root>/Apps/lumo-hub (copies already there win), removes the stray
// lumo-hub.zip and makes the folder executable with `chmod -R +x`. Prints its two repair lines.
// Every failure is ignored; files that cannot be moved stay where they are.
void relocate_misplaced_launcher(const std::filesystem::path& storage_root);

}  // namespace lumo
