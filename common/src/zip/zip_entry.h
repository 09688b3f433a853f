// What a ZIP archive holds, entry by entry, and the rules an entry must meet to be unpacked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace lumo {

enum class ZipEntryKind { file, folder, symlink, other };

struct ZipEntry {
  std::string name;  // UTF-8: stored names that are not valid UTF-8 are read as code page 437
  ZipEntryKind kind = ZipEntryKind::file;
  std::uint64_t size = 0;  // unpacked bytes of a file
  unsigned mode = 0;       // permission bits (07777)
  std::string link_target;
  std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
  bool encrypted = false;  // the data needs a password
  std::string method;      // the compression method as the reader names it ("deflation", ...)
};

// True for the compression methods the reader can unpack.
bool readable_method(std::string_view method);

// Chooses where an entry goes below the destination: a relative path, or nothing to skip the
// entry. The default keeps the stored name.
using ZipPlacement = std::function<std::optional<std::string>(const ZipEntry&)>;

// The stored name as a relative path with "." and empty components dropped ("a//./b/" -> "a/b").
// Refused: a NUL byte, an absolute name, and any ".." component.
Result<std::string> confined_entry_path(std::string_view name);

// Where each entry goes (nothing for a skipped entry or for a folder entry naming the destination
// itself), or the first entry that must not be unpacked: a refused name, an entry that is neither
// file, folder nor link, a link whose target is absolute or leaves the destination, or an entry
// whose path passes through a link of the archive.
Result<std::vector<std::optional<std::string>>> plan_entry_targets(
    const std::vector<ZipEntry>& entries, const ZipPlacement& placement = {});

}  // namespace lumo
