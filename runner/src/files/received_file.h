// Request bodies written to the card: streamed in blocks into a temporary file beside the target
// and renamed over it only once the whole body arrived and is on the card, so a dropped phone, a
// full card or two uploads of one name never leave a truncated file where a good one was.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "http/server.h"
#include "result.h"
#include "unique_fd.h"

namespace lumo {

// Opens the folder reached from `root` through `components` (plain names, no "." or ".."), making
// the missing ones (mode 0777 before the umask) when `create` is set. No link below `root` is
// followed, so nothing can be written outside the root through one.
Result<UniqueFd> open_folder_beneath(const std::filesystem::path& root,
                                     const std::vector<std::string>& components, bool create);

// Copies the whole request body into `name` inside the open folder `dir_fd`: written to a hidden
// temporary file there, synced, then renamed over `name`. Any failure (a body that ends before its
// length, a write error, a failed rename) removes the temporary file and leaves `name` as it was;
// the error holds the system's text.
Status receive_body_as(http::Request& request, int dir_fd, const std::string& name);

}  // namespace lumo
