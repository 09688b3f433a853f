// Storing a request body through the disk seam: whichever write, flush, close or rename fails, the
// old file stays byte for byte, no temporary file is left and the reply text names the cause.
#include "web/received_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fs/disk.h"
#include "posix/errno_text.h"
#include "test_support.h"
#include "unique_fd.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// A body read in pieces from a text.
BodyReader body_of(const std::string& text) {
  auto at = std::make_shared<std::size_t>(0);
  return [&text, at](char* buffer, std::size_t size) -> Result<std::size_t> {
    const std::size_t n = std::min({size, text.size() - *at, std::size_t{100'000}});
    std::memcpy(buffer, text.data() + *at, n);
    *at += n;
    return n;
  };
}

TEST(StoreBody, AFaultAtAnyStepKeepsTheOldFileAndNamesTheCause) {
  test::TempDir card;
  const UniqueFd dir(::open(card.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string old(200'000, 'o');
  const std::string body(700'000, 'n');
  for (const DiskOp op : {DiskOp::Write, DiskOp::Fsync, DiskOp::Close, DiskOp::Rename}) {
    for (const int err : {ENOSPC, EIO, EXDEV}) {
      for (const std::uint64_t nth : {1, 3}) {
        if (op != DiskOp::Write && nth > 1) continue;  // one flush, close and rename per upload
        SCOPED_TRACE(::testing::Message()
                     << "op " << int(op) << " errno " << err << " call " << nth);
        test::write_file(card / "game.sav", old);
        FaultyDisk disk;
        disk.fail(op, err, nth);
        const Status stored =
            store_body_as(body_of(body), body.size(), dir.get(), "game.sav", disk);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().message, errno_text(err));
        EXPECT_EQ(test::read_file(card / "game.sav"), old);
        EXPECT_EQ(std::distance(fs::directory_iterator(card.path()), fs::directory_iterator()), 1);
      }
    }
  }
  // A card that fills up after some of the body, and a body shorter than announced.
  FaultyDisk full;
  full.limit_written_bytes(250'000);
  EXPECT_EQ(store_body_as(body_of(body), body.size(), dir.get(), "game.sav", full).error().message,
            errno_text(ENOSPC));
  EXPECT_FALSE(store_body_as(body_of(body), body.size() + 1, dir.get(), "game.sav"));
  EXPECT_EQ(test::read_file(card / "game.sav"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(card.path()), fs::directory_iterator()), 1);
  // And without a fault the body replaces the file.
  ASSERT_TRUE(store_body_as(body_of(body), body.size(), dir.get(), "game.sav"));
  EXPECT_EQ(test::read_file(card / "game.sav"), body);
}

}  // namespace
}  // namespace lumo
