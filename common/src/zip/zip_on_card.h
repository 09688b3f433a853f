// The rules an archive's entries must meet against what is already on the card below the
// destination: nothing goes through or replaces a link there, and a link entry's target, followed
// through the archive's links and the card's as they are, stays inside the destination.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zip/zip_entry.h"
#include "zip/zip_failure.h"

namespace lumo {

// The archive's links by where they go below the destination.
using ArchiveLinks = std::map<std::string, std::string, std::less<>>;

ArchiveLinks archive_links(const std::vector<ZipEntry>& entries, const EntryTargets& targets);

// Checks every placed entry against the destination open as `destination_fd` (-1: it does not
// exist yet, so only the archive counts).
ZipStatus check_entries_on_card(int destination_fd, const std::vector<ZipEntry>& entries,
                                const EntryTargets& targets, const ArchiveLinks& links);

// True when the link `target` stored at `link_path` resolves inside the destination: every
// component is followed, first through the archive's own links, then through links on the card.
bool link_stays_inside(int destination_fd, const std::string& link_path, const std::string& target,
                       const ArchiveLinks& links);

}  // namespace lumo
