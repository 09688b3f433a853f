/*
 * Checks the pager that reads a text file one page at a time from a byte offset. read_text_page
 * takes a limit on lines and a limit on bytes per line, and returns the lines, whether more
 * follows and the offset after them. next_line_start and previous_line_start step through the file
 * by whole lines. The offsets these calls return are fed back into each other, so paging forward
 * and back must land on line starts.
 */
#include "model/text_pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class TextPager : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path file = dir / "notes.txt";
};

TEST_F(TextPager, LinesAreCutTabsExpandedAndCarriageReturnsDropped) {
  // The tab pads to column four, the carriage return is dropped and byte 0x01 shows as a space,
  // giving "a   b" and " x".
  test::write_file(file, "a\tb\r\nViệt Nam ơi\n\x01x\nlast without end");
  const auto page = read_text_page(file, 0, 10, 8);
  ASSERT_TRUE(page);
  // "Việt N" is 8 bytes ("ệ" takes three).
  EXPECT_EQ(page->lines, (std::vector<std::string>{"a   b", "Việt N", " x", "last wit"}));
  EXPECT_FALSE(page->more_below);
}

TEST_F(TextPager, CutNeverSplitsACharacter) {
  test::write_file(file, "abcdệ\n");  // "ệ" is three bytes starting at byte 4
  // "ệ" needs bytes 4 to 6, so every limit below 7 stops before it rather than keeping part of it.
  for (std::size_t limit : {4u, 5u, 6u}) {
    const auto page = read_text_page(file, 0, 1, limit);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->lines, std::vector<std::string>{"abcd"}) << limit;
  }
  EXPECT_EQ(read_text_page(file, 0, 1, 7)->lines, std::vector<std::string>{"abcdệ"});
}

TEST_F(TextPager, PagesFollowOffsetsForwardAndBack) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\n";
  test::write_file(file, text);
  auto first = read_text_page(file, 0, 20, 80);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->more_below);
  auto second = read_text_page(file, first->next_offset, 20, 80);
  EXPECT_EQ(second->lines.front(), "line 20");

  std::uint64_t offset = 0;
  for (int i = 0; i < 49; ++i) offset = *next_line_start(file, offset);
  EXPECT_EQ(read_text_page(file, offset, 5, 80)->lines, std::vector<std::string>{"line 49"});
  EXPECT_EQ(*next_line_start(file, offset), offset);  // nothing after the last line
  for (int i = 0; i < 49; ++i) offset = *previous_line_start(file, offset);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(*previous_line_start(file, 0), 0u);
}

TEST_F(TextPager, HugeLineIsReadInPiecesAndKeptShort) {
  // 5 << 20 is 5,242,880 bytes with no line end, and the page keeps only its first 100.
  std::string text(5 << 20, 'x');  // five megabytes without a line end
  text += "\nnext\n";
  test::write_file(file, text);
  const auto page = read_text_page(file, 0, 2, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->lines, (std::vector<std::string>{std::string(100, 'x'), "next"}));
  // Stepping over the whole long line and back again must return to offset 0.
  EXPECT_EQ(*previous_line_start(file, *next_line_start(file, 0)), 0u);
}

TEST_F(TextPager, MissingFileGivesNothing) {
  EXPECT_FALSE(read_text_page(dir / "gone.txt", 0, 5, 80));
}

}  // namespace
}  // namespace lumo
