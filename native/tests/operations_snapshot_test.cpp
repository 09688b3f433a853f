// Frames of the operations menu, the delete question and the text view, drawn by lumo-snapshot
// from a fixture card and checked on chosen pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "snapshot_image.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::count_colour;
using test::Image;
using test::rgb;

class OverlaySnapshot : public test::SnapshotCard {
 protected:
  // The card root lists "..", the favorites row (highlighted at start), Apps, Roms, notes.txt.
  const std::string to_notes = "DOWN,DOWN,DOWN";

  void SetUp() override {
    fs::create_directories(card / "Apps" / "lumo-file");
    test::write_file(card / "Roms" / "GBA" / "game.gba", "rom");
    // More lines than the view holds, so it can scroll.
    std::string text = "first line\n\tsecond line\n";
    for (int i = 3; i <= 40; ++i) text += "line " + std::to_string(i) + "\n";
    test::write_file(card / "notes.txt", text);
  }
};

TEST_F(OverlaySnapshot, MenuPanelAndHighlightedItem) {
  for (bool english : {true, false}) {
    const Image menu = frame(to_notes + ",START,DOWN", english);
    ASSERT_EQ(menu.width, 1024);
    EXPECT_EQ(menu.at(5, 5), 0u);                   // the screen behind is dimmed
    EXPECT_EQ(menu.at(192, 384), rgb(0xFF0284C7));  // panel border at (192, 89)
    EXPECT_EQ(menu.at(200, 384), rgb(0xFF131A2A));  // panel fill
    EXPECT_EQ(menu.at(212, 221), rgb(0xFF38BDF8));  // item 1's box border, row top 212
    EXPECT_EQ(menu.at(805, 221), rgb(0xFF1E293B));  // its fill
    EXPECT_EQ(menu.at(805, 177), rgb(0xFF131A2A));  // item 0 without a box
    EXPECT_GT(count_colour(menu, 220, 212, 236, 232, rgb(0xFF38BDF8)), 10);  // the "►"
    EXPECT_GT(count_colour(menu, 242, 212, 700, 232, rgb(0xFFFFFFFF)), 50);  // its label
    EXPECT_GT(count_colour(menu, 222, 109, 700, 135, rgb(0xFFFFFFFF)), 50);  // the title
  }
}

TEST_F(OverlaySnapshot, DeleteQuestion) {
  const Image question = frame(to_notes + ",START,DOWN,DOWN,DOWN,A");
  EXPECT_EQ(question.at(5, 5), 0u);
  EXPECT_EQ(question.at(242, 384), rgb(0xFFEF4444));  // dialog border at (242, 259)
  EXPECT_EQ(question.at(250, 420), rgb(0xFF1E1E2E));
  EXPECT_EQ(question.at(485, 485), rgb(0xFFDC2626));                           // confirm button
  EXPECT_EQ(question.at(530, 485), rgb(0xFF334155));                           // cancel button
  EXPECT_GT(count_colour(question, 272, 284, 520, 306, rgb(0xFFEF4444)), 50);  // red title
  EXPECT_GT(count_colour(question, 272, 324, 760, 342, rgb(0xFFF1F5F9)), 50);  // the question
}

TEST_F(OverlaySnapshot, TextViewShowsTheFileAndScrolls) {
  const Image top = frame(to_notes + ",A");
  EXPECT_EQ(top.at(5, 5), 0u);
  EXPECT_EQ(top.at(40, 384), rgb(0xFF38BDF8));   // panel border at (40, 40), 944 x 688
  EXPECT_EQ(top.at(500, 94), rgb(0xFF1E293B));   // line under the file name
  EXPECT_EQ(top.at(500, 400), rgb(0xFF131A2A));  // right of the short lines: empty panel
  EXPECT_GT(count_colour(top, 70, 60, 400, 84, rgb(0xFFFFFFFF)), 50);    // the file name
  EXPECT_GT(count_colour(top, 70, 104, 400, 124, rgb(0xFFE2E8F0)), 30);  // first line
  // The tab of the second line moves its text right: nothing drawn in its first columns.
  EXPECT_EQ(count_colour(top, 70, 126, 88, 146, rgb(0xFFE2E8F0)), 0);
  EXPECT_GT(count_colour(top, 88, 126, 300, 146, rgb(0xFFE2E8F0)), 30);

  const Image scrolled = frame(to_notes + ",A,DOWN");
  // Line two is now on top, so its indent shows in the first row.
  EXPECT_EQ(count_colour(scrolled, 70, 104, 88, 124, rgb(0xFFE2E8F0)), 0);
  EXPECT_GT(count_colour(scrolled, 88, 104, 300, 124, rgb(0xFFE2E8F0)), 30);

  const Image closed = frame(to_notes + ",A,B");
  EXPECT_EQ(closed.at(300, 3), rgb(0xFF0F172A));  // the Browse header again
}

}  // namespace
}  // namespace lumo
