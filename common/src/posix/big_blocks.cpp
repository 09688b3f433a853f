#include "posix/big_blocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace lumo {
namespace {

// A huge page on x86-64 and 64-bit ARM with 4 KiB pages; also the size from which a block is
// mapped.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargestArenaBlock = std::size_t{8} << 20;

std::size_t mapped_length(std::size_t bytes) {
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

class BigBlockResource final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes < kHugePage) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    const std::size_t length = mapped_length(bytes);
    // One huge page more than needed, so that a 2 MiB-aligned start can be cut out of it.
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto raw_at = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (raw_at + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (start != raw_at) ::munmap(raw, start - raw_at);
    const std::uintptr_t end = start + length;
    if (end != raw_at + length + kHugePage)
      ::munmap(reinterpret_cast<void*>(end), raw_at + kHugePage - start);
    auto* block = reinterpret_cast<void*>(start);
#if defined(MADV_HUGEPAGE)
    // Refused where the kernel has no transparent huge pages: the block then has ordinary pages.
    (void)::madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
  }

  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    if (bytes < kHugePage) {
      std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
      return;
    }
    ::munmap(p, mapped_length(bytes));
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource* big_block_resource() {
  static BigBlockResource resource;
  return &resource;
}

BlockArena::~BlockArena() {
  for (const auto& [block, size] : blocks_) big_block_resource()->deallocate(block, size);
}

void BlockArena::shorten_last(void* piece, std::size_t size, std::size_t keep) {
  if (static_cast<char*>(piece) + size != free_at_ || keep > size) return;
  free_at_ = static_cast<char*>(piece) + keep;
  free_bytes_ += size - keep;
}

void* BlockArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* at = free_at_;
  std::size_t room = free_bytes_;
  if (at == nullptr || std::align(alignment, bytes, at, room) == nullptr) {
    const std::size_t size = std::max(next_block_, bytes + alignment);
    blocks_.reserve(blocks_.size() + 1);  // nothing after the block is taken may throw
    at = big_block_resource()->allocate(size);
    blocks_.emplace_back(at, size);
    next_block_ = std::min(next_block_ * 2, kLargestArenaBlock);
    room = size;
    std::align(alignment, bytes, at, room);  // fits: the block has room for any alignment
  }
  free_at_ = static_cast<char*>(at) + bytes;
  free_bytes_ = room - bytes;
  return at;
}

}  // namespace lumo
