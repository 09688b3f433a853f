// Packing every game save on the card into one time-stamped .tar.gz with the firmware's tar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fs/disk.h"
#include "result.h"

namespace lumo {

// A save file's name: its extension (after the last dot that is not the first character),
// lower-cased, is "sav" or "srm", or has at least five characters and starts with "state".
bool is_save_file_name(std::string_view name);

// Appends the regular files (links followed) below `folder` whose names are save names, depth
// first in the file system's order. Folders that cannot be read are passed over; reports nothing.
void collect_save_files(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& saves);

struct BackupDone {
  std::size_t saves = 0;
  std::string archive_name;  // saves_backup_<seconds>.tar.gz
};

struct BackupOptions {
  std::filesystem::path root;  // the card root, or "." on a desktop
  std::uint64_t unix_seconds = 0;
  std::string tar_program = "tar";
  Disk* disk = &real_disk();
};

// Collects the saves below Roms and RetroArch/.retroarch/saves and packs them into
// Backups/saves_backup_<seconds>.tar.gz. The archive is written under a temporary name, flushed
// to the card and takes its real name only when tar succeeded, so an earlier backup of that name
// is never left half overwritten and a new one is never left empty by a power cut. Backups is
// reached (and made) beneath the root's handle and never through a link out of the root; tar
// writes the archive to its standard output, the temporary file opened there. The error texts are
// those the status line shows after its prefix.
Result<BackupDone> backup_saves(const BackupOptions& options);

}  // namespace lumo
