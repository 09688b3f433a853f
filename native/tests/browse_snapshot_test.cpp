// Frames of a fixture SD card drawn by the lumo-snapshot tool (the explorer's own start-up, keys
// and frame code), loaded from PNG and checked on chosen pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "snapshot_image.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

using test::Image;
using test::rgb;

bool region_differs(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (a.at(x, y) != b.at(x, y)) return true;
    }
  }
  return false;
}

class BrowseSnapshot : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path card = dir / "SDCARD";

  void SetUp() override {
    fs::create_directories(card / "Apps" / "lumo-file");
    fs::create_directories(card / "Roms" / "GBA");
    test::write_file(card / "Roms" / "GBA" / "Zelda.gba", "rom");
    test::write_file(card / "Roms" / "GBA" / "Zelda.sav", "save");
    test::write_file(card / "notes.txt", "Xin chào\nsecond line\n");
    test::write_file(card / "Apps" / "lumo-file" / "favorites.json",
                     "[[\"Zelda\",\"" + (card / "Roms" / "GBA" / "Zelda.gba").native() +
                         "\",false],[\"Notes\",\"" + (card / "notes.txt").native() + "\",false]]");
  }

  Image snapshot(const std::string& keys, bool english, int width = 1024, int height = 768) {
    const fs::path out = dir / ("frame" + std::to_string(counter_++) + ".png");
    return test::snapshot_frame(card, out, keys, english, width, height);
  }

 private:
  int counter_ = 0;
};

TEST_F(BrowseSnapshot, CardRootInBothLanguages) {
  const Image en = snapshot("", true);
  const Image vi = snapshot("", false);
  ASSERT_EQ(en.width, 1024);
  ASSERT_EQ(en.height, 768);
  for (const Image* frame : {&en, &vi}) {
    EXPECT_EQ(frame->at(300, 3), rgb(0xFF0F172A));   // header band
    EXPECT_EQ(frame->at(300, 56), rgb(0xFF1E293B));  // its line
    EXPECT_EQ(frame->at(20, 27), rgb(0xFF38BDF8));   // path badge
    // Start-up highlights row 1, the hub row: outline, fill, amber hub badge.
    EXPECT_EQ(frame->at(300, 108), rgb(0xFF38BDF8));
    EXPECT_EQ(frame->at(300, 110), rgb(0xFF1E293B));
    EXPECT_EQ(frame->at(25, 128), rgb(0xFFF59E0B));
    EXPECT_EQ(frame->at(300, 66), rgb(0xFF0B0F19));  // ".." row: no box
    // Pills: view mode "all" and the free-space bar of a real card.
    EXPECT_EQ(frame->at(1024 - 670, 28), rgb(0xFF475569));
    EXPECT_EQ(frame->at(1024 - 499, 28), rgb(0xFF2563EB));
    EXPECT_EQ(frame->at(616, 100), rgb(0xFF1E293B));  // details divider
    EXPECT_EQ(frame->at(2, 768 - 48), rgb(0xFF1E293B));
  }
  EXPECT_TRUE(region_differs(en, vi, 0, 768 - 47, 1024, 768));          // key help
  EXPECT_TRUE(region_differs(en, vi, 1024 - 670, 14, 1024 - 485, 42));  // view label
  EXPECT_FALSE(region_differs(en, vi, 0, 64, 610, 680));                // the list
}

TEST_F(BrowseSnapshot, TextFileHighlighted) {
  // "..", hub, Apps, Roms, notes.txt: three downs from the hub row.
  const Image frame = snapshot("DOWN,DOWN,DOWN", true);
  const int t = 76 + 44 * 4;
  EXPECT_EQ(frame.at(300, t - 12), rgb(0xFF38BDF8));
  EXPECT_EQ(frame.at(25, t + 8), rgb(0xFF3B82F6));          // DOC badge
  EXPECT_EQ(frame.at(300, 76 + 44 - 10), rgb(0xFF0B0F19));  // the hub row lost its box
  // Details: pinned pill, then the preview box below the facts.
  EXPECT_EQ(frame.at(980, 165), rgb(0xFF2D2312));
  EXPECT_EQ(frame.at(980, 320), rgb(0xFF0B0F19));
  EXPECT_EQ(frame.at(644, 320), rgb(0xFF1E293B));
}

TEST_F(BrowseSnapshot, FavoritesHub) {
  const Image frame = snapshot("A", true);
  // The hub's ".." row is highlighted; the details panel describes the parent folder.
  EXPECT_EQ(frame.at(300, 76 - 12), rgb(0xFF38BDF8));
  EXPECT_EQ(frame.at(25, 76 + 44 + 8), rgb(0xFF10B981));   // Zelda: GBA badge
  EXPECT_EQ(frame.at(25, 76 + 88 + 8), rgb(0xFF3B82F6));   // Notes: DOC badge
  EXPECT_EQ(frame.at(25, 76 + 132 + 8), rgb(0xFF0B0F19));  // nothing more
  EXPECT_EQ(frame.at(646, 768 - 100), rgb(0xFF131A2A));    // no key buttons for ".."
  // A on the pinned Zelda opens its folder with it highlighted ("..", Zelda.gba, Zelda.sav).
  const Image located = snapshot("A,DOWN,A", true);
  EXPECT_EQ(located.at(300, 76 + 44 - 12), rgb(0xFF38BDF8));
  EXPECT_EQ(located.at(25, 76 + 88 + 8), rgb(0xFF8B5CF6));              // SAV badge
  EXPECT_TRUE(region_differs(frame, located, 0, 768 - 47, 1024, 768));  // "[INFO] Located Zelda"
}

TEST_F(BrowseSnapshot, NarrowScreen) {
  const Image frame = snapshot("", false, 800, 600);
  ASSERT_EQ(frame.width, 800);
  ASSERT_EQ(frame.height, 600);
  EXPECT_EQ(frame.at(616, 100), rgb(0xFF0B0F19));  // no details panel
  EXPECT_EQ(frame.at(14 + 756 - 1, 128), rgb(0xFF38BDF8));
  EXPECT_EQ(frame.at(700, 108), rgb(0xFF38BDF8));
  EXPECT_EQ(frame.at(2, 600 - 48), rgb(0xFF1E293B));
}

}  // namespace
}  // namespace lumo
