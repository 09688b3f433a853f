// Memory for the big, short-lived working sets of one request, such as the rows and names of a
// listing of many thousand entries. Blocks of 2 MiB and more are mapped straight from the system,
// 2 MiB-aligned and advised for transparent huge pages where the kernel offers them: such a block
// faults in one page per 2 MiB instead of 512 (on a 300,000-entry listing the faults cost more than
// the whole walk's own work), and it goes back to the system the moment it is freed. Smaller blocks
// come from the heap, where a small request's memory is reused from one request to the next.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <utility>
#include <vector>

namespace lumo {

// The resource for such blocks: stateless, the same for every caller, usable from any thread.
std::pmr::memory_resource* big_block_resource();

// Hands out memory in turn from blocks taken from big_block_resource() and frees them all at once
// when it goes; freeing a piece earlier does nothing. Blocks double from `first_block` up to 8 MiB,
// so a small working set stays on the heap and a big one is mostly mapped. One thread at a time.
class BlockArena final : public std::pmr::memory_resource {
 public:
  explicit BlockArena(std::size_t first_block = 64 * 1024) : next_block_(first_block) {}
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;
  ~BlockArena() override;

  // Shortens `piece` (`size` bytes) to its first `keep` bytes when it is the last piece handed out,
  // so that the next piece starts right after them; otherwise does nothing.
  void shorten_last(void* piece, std::size_t size, std::size_t keep);

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::vector<std::pair<void*, std::size_t>> blocks_;  // start and size of each block taken
  std::size_t next_block_;
  void* free_at_ = nullptr;  // the unused rest of the last block
  std::size_t free_bytes_ = 0;
};

}  // namespace lumo
