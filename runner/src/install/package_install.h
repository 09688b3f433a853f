// Unpacking packages and archives onto the card: where an app package lands by its layout, the
// extraction itself (Debian's unzip, then the built-in reader), execute bits for apps, and the
// file app's self-update with its relaunch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace lumo {

inline constexpr const char* kZipMissingText = "File ZIP không tồn tại";
inline constexpr const char* kUnzipFailedText = "Không thể giải nén file ZIP";

// Creates `destination` below `storage_root` and unpacks the archive into it, overwriting files
// that exist. The archive is looked at first: one that cannot be read, holds a name that would
// leave the destination, a link pointing out of it, or an entry below a link (in the archive or on
// the card), is refused before anything is written. Returns `destination` or an error holding
// kZipMissingText / kUnzipFailedText. For an app package (destination inside <root>/Apps or an
// archive named lumo-*) the files are made executable afterwards; the file app's own package is
// tested whole before its programs are removed, and relaunches the app about two seconds later.
Result<std::filesystem::path> install_zip(const std::filesystem::path& zip,
                                          const std::filesystem::path& destination,
                                          const std::filesystem::path& storage_root);

// Chooses the destination from the archive's layout (entries under Apps/ go to the storage root,
// entries under a top folder named like the package to the Apps folder, anything else to
// Apps/<stem> for app packages or to `target` otherwise), unpacks with install_zip and, for app
// packages, records the version. True when the unpacking succeeded.
bool install_app_zip(const std::filesystem::path& zip, const std::filesystem::path& target,
                     const std::filesystem::path& storage_root, std::string_view zip_name);

// The name without its last extension ("Game.ZIP" -> "Game", ".zip" -> ".zip"); a name whose only
// dot is its first character has no extension.
std::string file_stem_text(std::string_view name);

// The shell line of the self-update relaunch for this launch.sh: after two seconds both programs
// are ended by name (LUMO_STOP_PROGRAMS moves the names for tests) and launch.sh starts again.
std::string relaunch_line(const std::filesystem::path& launch_script);

}  // namespace lumo
