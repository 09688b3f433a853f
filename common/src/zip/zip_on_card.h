// The rules an archive's entries must meet against what is already on the card below the
// destination: nothing goes through or replaces a link there, and a link entry's target, followed
// through the archive's links and the card's as they are, stays inside the destination.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "zip/zip_entry.h"
#include "zip/zip_failure.h"

namespace lumo {

// Checks entries, one at a time, against the destination open as `destination_fd` (-1: it does
// not exist yet, so only the names count): nothing goes through or replaces a link on the card, and
// no folder stands where a file goes or the other way round. What it learns of the card's folders
// is remembered for the next entries, up to a bound.
class CardCheck {
 public:
  explicit CardCheck(int destination_fd) : destination_fd_(destination_fd) {}
  ZipStatus check(const ZipEntry& entry, const std::string& path);

 private:
  int destination_fd_;
  std::set<std::string, std::less<>> folders_;  // paths known to be real folders on the card
  std::set<std::string, std::less<>> absent_;   // paths known not to be on the card
};

// True when the link `target` stored at `link_path` resolves inside the destination: every
// component is followed, first through the archive's own links, then through links on the card.
bool link_stays_inside(int destination_fd, const std::string& link_path, const std::string& target,
                       const ArchiveLinks& links);

}  // namespace lumo
