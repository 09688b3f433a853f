// Unpacking packages and archives onto the card: where an app package lands by its layout, the
// extraction itself (by the built-in reader that checked the archive), execute bits for apps, and
// the file app's self-update with its relaunch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "fs/disk.h"
#include "result.h"

namespace lumo {

inline constexpr const char* kZipMissingText = "File ZIP không tồn tại";
inline constexpr const char* kUnzipFailedText = "Không thể giải nén file ZIP";

// Unpacks the archive into `destination` below `storage_root`, replacing files that exist; the
// destination is made only once the archive passed its checks. An archive that cannot be read,
// holds a name that would leave the destination, a link whose target (followed through the card
// as it is) leaves it, an entry through or over a link on the card, an encrypted entry, a method
// the reader cannot unpack, or more than the card has room for, is refused before anything is
// written; one that turns out damaged, or a card that fills up, leaves the old files as they were.
// Returns `destination`, or kZipMissingText, or kUnzipFailedText followed by ": " and the reason.
// For an app package (destination inside <root>/Apps or an archive named lumo-*) the files are
// made executable afterwards; the file app's own package replaces its programs only once all of
// them are complete, removes those it did not bring, and relaunches the app two seconds later.
// Every change to the card goes through `disk`.
Result<std::filesystem::path> install_zip(const std::filesystem::path& zip,
                                          const std::filesystem::path& destination,
                                          const std::filesystem::path& storage_root,
                                          Disk& disk = real_disk());

// Chooses the destination from the archive's layout (entries under Apps/ go to the storage root,
// entries under a top folder named like the package to the Apps folder, anything else to
// Apps/<stem> for app packages or to `target` otherwise), unpacks with install_zip and, for app
// packages, records the version. Returns the folder unpacked into or install_zip's error.
Result<std::filesystem::path> install_app_zip(const std::filesystem::path& zip,
                                              const std::filesystem::path& target,
                                              const std::filesystem::path& storage_root,
                                              std::string_view zip_name, Disk& disk = real_disk());

// The name without its last extension ("Game.ZIP" -> "Game", ".zip" -> ".zip"); a name whose only
// dot is its first character has no extension.
std::string file_stem_text(std::string_view name);

// The shell line of the self-update relaunch for this launch.sh: after two seconds both programs
// are ended by name (LUMO_STOP_PROGRAMS moves the names for tests) and launch.sh starts again.
std::string relaunch_line(const std::filesystem::path& launch_script);

}  // namespace lumo
