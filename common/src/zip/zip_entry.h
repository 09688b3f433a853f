// What a ZIP archive holds, entry by entry, and the rules an entry must meet to be unpacked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Where each entry goes below the destination, as plan_entry_targets worked it out. Most entries
// go under their stored name, so only the others keep a path of their own; the entry list the
// plan was made from must outlive it.
class EntryTargets {
 public:
  std::size_t size() const { return how_.size(); }
  // False for a skipped entry and for a folder entry naming the destination itself.
  bool placed(std::size_t i) const { return how_[i] != How::skipped; }
  // The relative path of a placed entry.
  const std::string& operator[](std::size_t i) const {
    return how_[i] == How::stored_name ? (*entries_)[i].name : elsewhere_.at(i);
  }

 private:
  friend Result<EntryTargets> plan_entry_targets(const std::vector<ZipEntry>& entries,
                                                 const ZipPlacement& placement);
  enum class How : std::uint8_t { skipped, stored_name, elsewhere };
  const std::vector<ZipEntry>* entries_ = nullptr;
  std::vector<How> how_;
  std::unordered_map<std::size_t, std::string> elsewhere_;
};

// Where each entry goes, or the first entry that must not be unpacked: a refused name, an entry
// that is neither file, folder nor link, a link whose target is absolute or leaves the
// destination, or an entry whose path passes through a link of the archive.
Result<EntryTargets> plan_entry_targets(const std::vector<ZipEntry>& entries,
                                        const ZipPlacement& placement = {});

}  // namespace lumo
