// The check pass over an archive, before anything is written: every entry meets the rules by its
// name, kind, links, password and compression method, and, when a destination is given, against
// what is on the card. Only the links (few) are kept; of everything else the pass keeps a count, a
// sum and a digest, so that the pass that writes can tell the archive it reads is the one checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zip/archive_stream.h"
#include "zip/zip_entry.h"
#include "zip/zip_failure.h"

namespace lumo {

// A digest of what passes see of the entries (names, kinds, sizes, modes, link targets), keyed
// afresh for each run so that no archive can be made to match another's on purpose.
class EntryDigest {
 public:
  EntryDigest();
  void add(const ZipEntry& entry);
  bool operator==(const EntryDigest& other) const = default;
  // The same key, nothing added.
  EntryDigest fresh() const;

 private:
  void add_bytes(const void* data, std::size_t size);
  std::uint64_t key_[2];
  std::uint64_t state_[2];
};

struct ArchiveCheck {
  std::size_t entries = 0;          // entries in the archive, skipped ones included
  std::size_t files = 0;            // placed files
  std::uint64_t unpacked_size = 0;  // the declared sizes of the placed files
  // The final names of the placed files and links, and their stored names where those differ
  // from their paths: what the write pass keeps of them.
  std::uint64_t placed_name_bytes = 0;
  ArchiveLinks links;  // the placed links
  EntryDigest digest;
  // The first entry the card refuses (checked only with a destination), reported once the
  // archive's own rules and any test passed.
  std::optional<ZipFailure> on_card;
};

// Where the card is checked: nowhere, or below the destination open as `fd` (-1: it does not
// exist yet).
struct CardDestination {
  int fd = -1;
};

// Reads every entry's header (no data) through streams `open` gives (a second pass runs when the
// archive holds links, which everything else is checked against) and fills `out`. Fails on the
// first entry refused by its name, kind or links, then on the first with a password or a method
// the reader cannot unpack; a read failure is "not a ZIP archive".
ZipStatus check_archive(const std::function<Result<ArchiveStream>()>& open,
                        const ZipPlacement& placement, std::optional<CardDestination> card,
                        ArchiveCheck* out);

ZipFailure archive_changed(const std::string& entry);

}  // namespace lumo
