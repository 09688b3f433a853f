// The listings of the folders on a walk's branch, packed: each name is kept as its type byte, its
// bytes and a NUL, one after another, in blocks that are never moved or copied as names come in. A
// string per name costs ~90 bytes for a 35-byte name; packed, a folder of 300,000 names needs the
// names' own size and 2 bytes more each. Listings are added and dropped last in, first out, like
// the folders of the branch, so all of them share the same blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo {

class PackedNames {
 public:
  // A place in the store: where a listing starts or ends, or how far a reader has come.
  struct Mark {
    std::size_t block = 0;
    std::size_t offset = 0;
    bool operator==(const Mark&) const = default;
  };

  struct Name {
    std::string_view name;  // valid until the names from it on are dropped
    unsigned char type;
  };

  PackedNames() = default;
  PackedNames(PackedNames&&) noexcept = default;
  PackedNames& operator=(PackedNames&&) noexcept = default;
  ~PackedNames();

  // Where the next name added goes.
  Mark end() const;

  // Adds a name (one listed name: no NUL byte in it) after the last.
  void add(std::string_view name, unsigned char type);

  // The name at `at`, moving `at` past it; nothing once `at` has reached `end`.
  std::optional<Name> read(Mark& at, Mark end) const;

  // Drops every name from `at` on. The blocks no longer needed are freed but one, kept for the next
  // listing; after a huge listing the freed memory is handed back to the system.
  void drop_from(Mark at);

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };

  // Frees the blocks from `first` on; how many bytes they held.
  std::size_t free_from(std::size_t first);

  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // the block the next name goes into
};

}  // namespace lumo
