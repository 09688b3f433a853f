#include "posix/packed_names.h"

#include <algorithm>
#include <cstring>

#include "posix/freed_memory.h"

namespace lumo {

namespace {

// Blocks double from 4 KiB to 256 KiB: a small folder costs one small block, a huge one wastes at
// most a few hundred bytes at the end of each block.
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
constexpr std::size_t kLargestBlockShift = 6;
// Freeing this much at once is worth handing the memory back.
constexpr std::size_t kHandBackAfter = std::size_t{1} << 20;

std::size_t block_size(std::size_t index, std::size_t at_least) {
  return std::max(kFirstBlock << std::min(index, kLargestBlockShift), at_least);
}

}  // namespace

PackedNames::~PackedNames() {
  if (free_from(0) >= kHandBackAfter) hand_back_freed_memory();
}

PackedNames::Mark PackedNames::end() const {
  if (blocks_.empty()) return Mark{};
  return Mark{current_, blocks_[current_].used};
}

void PackedNames::add(std::string_view name, unsigned char type) {
  const std::size_t need = name.size() + 2;
  if (blocks_.empty() || blocks_[current_].size - blocks_[current_].used < need) {
    const std::size_t next = blocks_.empty() ? 0 : current_ + 1;
    if (next < blocks_.size() && blocks_[next].size < need) free_from(next);
    if (next == blocks_.size()) {
      const std::size_t size = block_size(next, need);
      blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size, 0});
    }
    current_ = next;
  }
  Block& block = blocks_[current_];
  char* at = block.data.get() + block.used;
  at[0] = static_cast<char>(type);
  std::memcpy(at + 1, name.data(), name.size());
  at[1 + name.size()] = '\0';
  block.used += need;
}

std::optional<PackedNames::Name> PackedNames::read(Mark& at, Mark end) const {
  // A listing that does not fit in the rest of a block goes on in the next one.
  while (at != end && at.offset == blocks_[at.block].used) {
    ++at.block;
    at.offset = 0;
  }
  if (at == end) return std::nullopt;
  const char* record = blocks_[at.block].data.get() + at.offset;
  const Name name{std::string_view(record + 1), static_cast<unsigned char>(record[0])};
  at.offset += name.name.size() + 2;
  return name;
}

void PackedNames::drop_from(Mark at) {
  if (blocks_.empty()) return;
  blocks_[at.block].used = at.offset;
  for (std::size_t k = at.block + 1; k < blocks_.size(); ++k) blocks_[k].used = 0;
  current_ = at.block;
  if (free_from(at.block + 2) >= kHandBackAfter) hand_back_freed_memory();
}

std::size_t PackedNames::free_from(std::size_t first) {
  std::size_t freed = 0;
  for (std::size_t k = first; k < blocks_.size(); ++k) freed += blocks_[k].size;
  if (first < blocks_.size())
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first), blocks_.end());
  return freed;
}

}  // namespace lumo
