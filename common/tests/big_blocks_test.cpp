#include "posix/big_blocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumo {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Whether the page holding `at` is mapped in this process.
bool mapped(const void* at) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) & ~(page - 1));
  unsigned char resident = 0;
  if (::mincore(start, page, &resident) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

// A big block is the system's again as soon as it is freed, with nothing left for the heap to hand
// back; it starts on a huge page's boundary, without which the kernel could not give it huge pages.
TEST(BigBlocks, ABigBlockIsMappedAlignedAndUnmappedWhenFreed) {
  std::pmr::memory_resource* memory = big_block_resource();
  for (const std::size_t size : {2 * kMiB, 6 * kMiB + 123}) {
    SCOPED_TRACE(size);
    void* block = memory->allocate(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB), 0u);
    std::memset(block, 0x5a, size);
    const char* last = static_cast<const char*>(block) + size - 1;
    EXPECT_EQ(*last, 0x5a);
    memory->deallocate(block, size);
    EXPECT_FALSE(mapped(block));
    EXPECT_FALSE(mapped(last));
  }
}

// Pieces of every size and alignment, over many blocks, small ones on the heap and big mapped ones
// alike: each is aligned as asked and none overlaps another, and the mapped blocks go when the
// arena does.
TEST(BigBlocks, AnArenaHandsOutAlignedPiecesThatNeverOverlap) {
  struct Piece {
    unsigned char* at;
    std::size_t size;
  };
  std::vector<Piece> pieces;
  const void* in_big_piece = nullptr;
  {
    BlockArena arena(4096);
    const std::size_t sizes[] = {1, 7, 24, 100, 4096, 32 * 1024, 300 * 1024, 3 * kMiB, 12 * kMiB};
    const std::size_t alignments[] = {1, 8, 16, 64, 4096};
    std::size_t n = 0;
    for (int round = 0; round < 8; ++round) {
      for (const std::size_t size : sizes) {
        const std::size_t alignment = alignments[n++ % std::size(alignments)];
        auto* at = static_cast<unsigned char*>(arena.allocate(size, alignment));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignment, 0u) << size;
        std::memset(at, static_cast<int>(pieces.size() & 0xff), size);
        pieces.push_back({at, size});
        if (size == 12 * kMiB) in_big_piece = at + size / 2;
      }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      for (const std::size_t offset : {std::size_t{0}, piece.size / 2, piece.size - 1})
        ASSERT_EQ(piece.at[offset], i & 0xff) << "piece " << i << " was overwritten";
    }
  }
  EXPECT_FALSE(mapped(in_big_piece));
}

// A shortened last piece lets the next one start right after what it kept; any other piece stays.
TEST(BigBlocks, OnlyTheLastPieceCanBeShortened) {
  BlockArena arena;
  auto* first = static_cast<char*>(arena.allocate(1000, 1));
  arena.shorten_last(first, 1000, 10);
  auto* second = static_cast<char*>(arena.allocate(100, 1));
  EXPECT_EQ(second, first + 10);
  arena.shorten_last(first, 10, 5);  // no longer the last piece
  EXPECT_EQ(static_cast<char*>(arena.allocate(1, 1)), second + 100);
}

}  // namespace
}  // namespace lumo
