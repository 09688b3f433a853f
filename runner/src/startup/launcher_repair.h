// Start-up repair of the maker's launcher app when its files were unpacked straight into Apps/
// instead of Apps/lumo-hub/.
#pragma once

#include <filesystem>

#include "fs/disk.h"

namespace lumo {

// Looks for the launcher's marker files in <root>/Apps and, when one is there, moves the launcher's
// files and folders into <root>/Apps/lumo-hub (copies already there win), removes the stray
// lumo-hub.zip and adds the execute bits to everything in the folder. Prints its two repair lines.
// Every failure is ignored; files that cannot be moved stay where they are. Nothing is merged,
// removed, moved into or made executable through a link: a stray folder or launcher folder that
// is a link is left as the link. Every move goes through `disk`.
void relocate_misplaced_launcher(const std::filesystem::path& storage_root,
                                 Disk& disk = real_disk());

}  // namespace lumo
