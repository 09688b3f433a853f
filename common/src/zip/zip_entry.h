// What a ZIP archive holds, entry by entry, and the rules an entry must meet to be unpacked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace lumo {

enum class ZipEntryKind : std::uint8_t { file, folder, symlink, other };

struct ZipEntry {
  // Ordered so that an archive of many small entries costs as little memory as it can.
  std::string name;  // UTF-8: stored names that are not valid UTF-8 are read as code page 437
  std::string link_target;
  std::string_view method;  // the compression method as the reader names it ("deflation", ...)
  std::uint64_t size = 0;   // unpacked bytes of a file
  std::int64_t mtime = 0;   // seconds since 1970-01-01 UTC
  unsigned mode = 0;        // permission bits (07777)
  ZipEntryKind kind = ZipEntryKind::file;
  bool encrypted = false;  // the data needs a password
};

// True for the compression methods the reader can unpack.
bool readable_method(std::string_view method);

// Chooses where an entry goes below the destination: a relative path, or nothing to skip the
// entry. The default keeps the stored name.
using ZipPlacement = std::function<std::optional<std::string>(const ZipEntry&)>;

// The stored name as a relative path with "." and empty components dropped ("a//./b/" -> "a/b").
// Refused: a NUL byte, an absolute name, and any ".." component.
Result<std::string> confined_entry_path(std::string_view name);

// Where an entry goes below the destination: a relative path, or nothing for an entry that is not
// unpacked (skipped by the placement, or a folder entry naming the destination itself). Fails, with
// the reason, for a refused name and for an entry that is neither file, folder nor link. Every
// pass over an archive applies this same rule to each entry.
Result<std::optional<std::string>> entry_target(const ZipEntry& entry,
                                                const ZipPlacement& placement = {});

// The archive's links by where they go below the destination, with their targets.
using ArchiveLinks = std::map<std::string, std::string, std::less<>>;

// The rules that need every link of the archive, for an entry going to `target`: nothing lies
// under a link of the archive, and a link's target is relative and, followed by the names alone,
// stays inside the destination (never stepping back out of a folder that is itself a link). Fails
// with the reason.
Status check_entry_against_links(const ZipEntry& entry, const std::string& target,
                                 const ArchiveLinks& links);

}  // namespace lumo
