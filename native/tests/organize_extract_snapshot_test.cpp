// Frames of the Smart Organize preview and of the extraction dialog, drawn by lumo-snapshot from a
// fixture card through the keys a player presses, and checked on chosen pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_tree.h"
#include "snapshot_image.h"
#include "zip_fixture.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::count_colour;
using test::Image;
using test::rgb;

int count_other_than(const Image& image, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  return (x1 - x0) * (y1 - y0) - count_colour(image, x0, y0, x1, y1, colour);
}

constexpr std::uint32_t kPanelFill = 0x131A2A;

class OrganizeExtractSnapshot : public test::SnapshotCard {
 protected:
  // The card root lists "..", the favorites row (highlighted at start), Apps, Archives,
  // Downloads, Roms.
  void SetUp() override {
    test::build_tree(card, {{"Apps/lumo-file/", ""},
                            {"Archives/", ""},
                            {"Roms/GBA/", ""},
                            // One file of every class, so every count line shows, and two junk
                            // files.
                            {"Downloads/Mario.gba", "m"},
                            {"Downloads/mario.sav", "s"},
                            {"Downloads/Zelda.smc", "z"},
                            {"Downloads/Metroid.nes", "n"},
                            {"Downloads/Crash.iso", "i"},
                            {"Downloads/Sonic.md", "g"},
                            {"Downloads/Tetris.gb", "t"},
                            {"Downloads/cover.png", "c"},
                            {"Downloads/._Mario.gba", "j"},
                            {"Downloads/.DS_Store", "j"}});
    test::make_zip(card / "Archives" / "Tetris.zip",
                   {test::ZipFixtureEntry::file("tetris.nes", "rom")});
  }
};

TEST_F(OrganizeExtractSnapshot, OrganizePreviewListsEveryClassAndTheJunk) {
  // Downloads, then the menu's Smart Organize item (the seventh).
  const std::string keys = "DOWN,DOWN,DOWN,A,START,DOWN,DOWN,DOWN,DOWN,DOWN,DOWN,A";
  const Image preview = frame(keys);
  ASSERT_EQ(preview.width, 1024);
  const int x0 = (1024 - 660) / 2, y0 = (768 - 560) / 2;
  EXPECT_EQ(preview.at(5, 5), 0u);                             // the screen behind is dimmed
  EXPECT_EQ(preview.at(x0, y0 + 280), rgb(0xFF10B981));        // panel border
  EXPECT_EQ(preview.at(x0 + 35, y0 + 505), rgb(0xFF059669));   // [A] button
  EXPECT_EQ(preview.at(x0 + 305, y0 + 505), rgb(0xFF334155));  // [B] button
  EXPECT_GT(count_colour(preview, x0 + 30, y0 + 24, x0 + 500, y0 + 48, rgb(0xFFFFFFFF)), 50);

  // One line per class in the order of the list, each in its colour, then the junk line.
  const std::uint32_t line_colours[] = {0xFF34D399, 0xFF34D399, 0xFF34D399, 0xFF34D399, 0xFF34D399,
                                        0xFF34D399, 0xFFA78BFA, 0xFFF472B6, 0xFFEF4444};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const int y = y0 + 90 + 28 * i;
    EXPECT_GT(count_colour(preview, x0 + 40, y, x0 + 620, y + 22, rgb(line_colours[i])), 50);
  }
  // Nothing between the junk line and the notes at the bottom.
  EXPECT_EQ(count_other_than(preview, x0 + 30, y0 + 90 + 28 * 9, x0 + 630, y0 + 405, kPanelFill),
            0);

  // Every text of the preview is English in both languages: the panel is the same pixel for pixel.
  const Image vietnamese = frame(keys, false);
  int differing = 0;
  for (int y = y0; y < y0 + 560; ++y) {
    for (int x = x0; x < x0 + 660; ++x) differing += preview.at(x, y) != vietnamese.at(x, y);
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(OrganizeExtractSnapshot, ExtractionDialogHighlightsEachDestinationInTurn) {
  const int x0 = (1024 - 640) / 2, y0 = (768 - 360) / 2;
  constexpr std::uint32_t kCyan = 0x06B6D4;
  std::string keys = "DOWN,DOWN,A,DOWN,A";  // into Archives, then A on Tetris.zip
  for (int chosen = 0; chosen < 4; ++chosen) {
    SCOPED_TRACE(chosen);
    const Image dialog = frame(keys);
    ASSERT_EQ(dialog.width, 1024);
    EXPECT_EQ(dialog.at(5, 5), 0u);
    EXPECT_EQ(dialog.at(x0, y0 + 180), rgb(kCyan));  // panel border
    EXPECT_GT(count_colour(dialog, x0 + 30, y0 + 24, x0 + 400, y0 + 48, rgb(0xFFFFFFFF)), 50);
    for (int option = 0; option < 4; ++option) {
      SCOPED_TRACE(option);
      const int y = y0 + 98 + 52 * option;  // the label's top; its box starts 12 above
      const bool lit = option == chosen;
      EXPECT_EQ(dialog.at(x0 + 300, y - 12) == rgb(kCyan), lit);                   // box border
      EXPECT_EQ(dialog.at(x0 + 610, y + 10), lit ? rgb(0xFF1E293B) : kPanelFill);  // box fill
      EXPECT_EQ(count_colour(dialog, x0 + 28, y, x0 + 50, y + 22, rgb(kCyan)) > 10, lit);  // "►"
      EXPECT_EQ(count_colour(dialog, x0 + 55, y, x0 + 600, y + 22, rgb(0xFFFFFFFF)) > 50, lit);
    }
    keys += ",DOWN";
  }
}

}  // namespace
}  // namespace lumo
