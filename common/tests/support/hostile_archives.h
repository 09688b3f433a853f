// One table of hostile archives for every route that unpacks: each case is one archive, or two
// unpacked one after the other into the same folder, where the last one must not reach outside.
// The folder `outside` (holding secret.txt) lies `levels` folders above the destination:
// <destination>/<".." x levels>/outside.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "raw_zip.h"

namespace lumo::test {

inline const std::string kSecret = "the secret beside the card";

struct HostileArchiveCase {
  std::string label;
  std::vector<std::vector<RawZipEntry>> archives;  // unpacked in turn; all but the last succeed
  bool last_refused = true;  // false: may succeed, as long as nothing outside is reached
};

std::vector<HostileArchiveCase> hostile_archive_cases(int levels);

// The links below `root` whose targets, followed on the card, lie outside it.
std::vector<std::string> links_leaving(const std::filesystem::path& root);

}  // namespace lumo::test
