// The Browse screen drawn into an in-memory back buffer, checked on chosen pixels: bands, boxes,
// badges, pills, scrollbar, details panel, and the texts that change with the language.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "current_folder.h"
#include "draw/text_renderer.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "screens/browse/browse_screen.h"
#include "screens/browse/details_panel.h"
#include "screens/overlay_panel.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr Colour kBackground = 0xFF0B0F19;
constexpr Colour kAccent = 0xFF38BDF8;

std::unique_ptr<ExplorerState> make_state(std::int32_t width, std::int32_t height) {
  auto state = std::make_unique<ExplorerState>(
      Framebuffer::with_mapping(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                static_cast<std::size_t>(width) * 4, nullptr, 0));
  auto renderer = TextRenderer::create(state->framebuffer);
  EXPECT_TRUE(renderer.ok());
  state->renderer.emplace(std::move(*renderer));
  state->layout = Layout::compute(width, height);
  return state;
}

// Counts pixels of one colour in a rectangle.
int count_colour(const Framebuffer& fb, int x0, int y0, int x1, int y1, Colour colour) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += fb.pixel(x, y) == colour;
  }
  return n;
}

bool region_differs(const Framebuffer& a, const Framebuffer& b, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) return true;
    }
  }
  return false;
}

class BrowseDrawing : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path card = dir / "SDCARD";
  test::ScopedEnv card_env{"LUMO_SDCARD_ROOT", card.native()};

  void SetUp() override {
    fs::create_directories(card / "Roms" / "GBA");
    for (int i = 0; i < 20; ++i) {
      test::write_file(card / "Roms" / "GBA" / ("Game " + std::to_string(10 + i) + ".gba"), "r");
    }
    test::write_file(card / "notes.txt", "first line\nsecond line\n");
    test::write_file(card / "game.sav", "s");
  }

  std::unique_ptr<ExplorerState> browse(std::int32_t width, std::int32_t height,
                                        const fs::path& folder) {
    auto state = make_state(width, height);
    state->current_dir = folder;
    state->favorite_items = {{"Notes", (card / "notes.txt").native(), false}};
    relist(*state);
    select_first_item(*state);
    return state;
  }
};

TEST_F(BrowseDrawing, HeaderRowsAndFooter) {
  auto state = browse(1024, 768, card);
  state->free_bytes = 25;
  state->total_bytes = 100;
  state->free_text = "25 B";
  draw_frame(*state);
  const Framebuffer& fb = state->framebuffer;

  // Header band and its line; footer band and its line.
  EXPECT_EQ(fb.pixel(300, 3), 0xFF0F172Au);
  EXPECT_EQ(fb.pixel(300, 56), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(300, 57), kBackground);
  EXPECT_EQ(fb.pixel(2, 768 - 48), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(2, 768 - 2), 0xFF0F172Au);
  EXPECT_EQ(fb.pixel(20, 27), kAccent);  // path badge

  // Pills: view mode (all), free space with its used part (75 %), offline address.
  EXPECT_EQ(fb.pixel(1024 - 670, 28), 0xFF475569u);
  EXPECT_EQ(fb.pixel(1024 - 667, 28), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(1024 - 499, 28), 0xFF2563EBu);
  EXPECT_EQ(fb.pixel(1024 - 500 + 140, 28), 0xFF2563EBu);  // 142 px used
  EXPECT_EQ(fb.pixel(1024 - 500 + 145, 28), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(1024 - 290, 28), 0xFFF59E0Bu);
  EXPECT_EQ(fb.pixel(1024 - 287, 28), 0xFF1E1B2Eu);

  // Row 1 (the hub row) is highlighted: outline and fill; row 0 ("..") has no box.
  const int t1 = 76 + 44;
  EXPECT_EQ(fb.pixel(300, t1 - 12), kAccent);
  EXPECT_EQ(fb.pixel(300, t1 - 11), kAccent);
  EXPECT_EQ(fb.pixel(300, t1 - 10), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(300, t1 - 12 + 39), kAccent);
  EXPECT_EQ(fb.pixel(14 + 590 - 1, t1 + 8), kAccent);
  EXPECT_EQ(fb.pixel(300, 76 - 10), kBackground);
  // Badges: hub 56 wide in amber, ".." a folder badge, then folder, text and save badges.
  EXPECT_EQ(fb.pixel(25, t1 + 8), 0xFFF59E0Bu);
  EXPECT_EQ(fb.pixel(24 + 54, t1 + 8), 0xFFF59E0Bu);
  EXPECT_EQ(fb.pixel(25, 76 + 8), 0xFFF59E0Bu);
  ASSERT_EQ(state->entries[3].name, "game.sav");
  EXPECT_EQ(fb.pixel(25, 76 + 44 * 3 + 8), 0xFF8B5CF6u);
  EXPECT_EQ(fb.pixel(24 + 50, 76 + 44 * 3 + 8), kBackground);  // 48 wide
  ASSERT_EQ(state->entries[4].name, "notes.txt");
  EXPECT_EQ(fb.pixel(25, 76 + 44 * 4 + 8), 0xFF3B82F6u);
  // The pinned notes.txt is drawn in the favourite colour (anti-aliased text: some exact pixels).
  EXPECT_GT(count_colour(fb, 82, 76 + 44 * 4 - 1, 400, 76 + 44 * 4 + 22, 0xFFFDE68A), 10);
  // No scrollbar for 5 rows; the details panel frame and divider are there.
  EXPECT_EQ(fb.pixel(605, 300), kBackground);
  EXPECT_EQ(fb.pixel(616, 100), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(615, 100), kBackground);
  EXPECT_EQ(fb.pixel(1005, 400), 0xFF131A2Au);
  EXPECT_EQ(fb.pixel(626, 400), 0xFF1E293Bu);
  // Hub entry: hub box, and the two key buttons.
  EXPECT_EQ(fb.pixel(980, 206), 0xFF0B0F19u);
  EXPECT_EQ(fb.pixel(646, 768 - 100), kAccent);
  EXPECT_EQ(fb.pixel(649, 768 - 90), 0xFF0284C7u);
  EXPECT_EQ(fb.pixel(651 + 167 + 3, 768 - 90), 0xFF1E293Bu);
}

TEST_F(BrowseDrawing, MarkedRowsScrollbarAndOnlinePill) {
  auto state = browse(1024, 768, card / "Roms" / "GBA");
  state->local_ip = "192.168.1.20";
  state->view_mode = ViewMode::SmartGroup;
  state->entries[2].is_marked = true;
  state->selected = 3;
  draw_frame(*state);
  const Framebuffer& fb = state->framebuffer;
  EXPECT_EQ(fb.pixel(300, 76 + 88 - 10), 0xFF1A2640u);  // marked, not highlighted
  EXPECT_GT(count_colour(fb, 78, 76 + 88 - 2, 100, 76 + 88 + 20, kAccent), 5);  // the tick
  EXPECT_EQ(fb.pixel(1024 - 290, 28), 0xFF10B981u);
  EXPECT_EQ(fb.pixel(1024 - 287, 28), 0xFF151D30u);
  EXPECT_EQ(fb.pixel(1024 - 670, 28), 0xFF8B5CF6u);
  EXPECT_EQ(fb.pixel(1024 - 667, 28), 0xFF261947u);
  // 21 entries > 14 rows: track and a thumb at the top (scroll 0), 616 * 14 / 21 = 410 long.
  EXPECT_EQ(fb.pixel(605, 64 + 5), kAccent);
  EXPECT_EQ(fb.pixel(605, 64 + 405), kAccent);
  EXPECT_EQ(fb.pixel(605, 64 + 420), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(604, 679), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(608, 300), kBackground);
  // A ROM shows the system facts in green.
  EXPECT_GT(count_colour(fb, 701, 186, 1000, 260, 0xFF10B981), 10);
}

TEST_F(BrowseDrawing, NarrowScreenHasNoPanelAndWiderRows) {
  auto state = browse(800, 600, card);
  draw_frame(*state);
  const Framebuffer& fb = state->framebuffer;
  EXPECT_EQ(state->layout.rows_visible, 11);  // the twelfth would lie under the footer
  EXPECT_EQ(fb.pixel(616, 100), kBackground);
  const int t1 = 76 + 44;
  EXPECT_EQ(fb.pixel(14 + 756 - 1, t1 + 8), kAccent);  // rows 756 wide
  EXPECT_EQ(fb.pixel(700, t1 - 12), kAccent);
  EXPECT_EQ(fb.pixel(2, 600 - 48), 0xFF1E293Bu);
  EXPECT_EQ(fb.pixel(800 - 670, 28), 0xFF475569u);
}

TEST_F(BrowseDrawing, LanguageChangesTheTexts) {
  auto vi = browse(1024, 768, card);
  auto en = browse(1024, 768, card);
  en->is_english = true;
  draw_frame(*vi);
  draw_frame(*en);
  EXPECT_TRUE(region_differs(vi->framebuffer, en->framebuffer, 0, 768 - 47, 1024, 768));  // footer
  EXPECT_TRUE(region_differs(vi->framebuffer, en->framebuffer, 1024 - 670, 14, 1024 - 485, 42));
  EXPECT_FALSE(region_differs(vi->framebuffer, en->framebuffer, 0, 64, 610, 600));  // the list
  // A status replaces the key help in both languages alike.
  vi->status = en->status = "Mode: VIEW: ALL";
  draw_frame(*vi);
  draw_frame(*en);
  EXPECT_FALSE(region_differs(vi->framebuffer, en->framebuffer, 0, 768 - 47, 1024, 768));
  EXPECT_GT(count_colour(en->framebuffer, 20, 768 - 34, 400, 768 - 10, 0xFF34D399), 10);
}

TEST(BrowseTexts, PathAndNameCuts) {
  EXPECT_EQ(clip_path_text(std::string(28, 'a')), std::string(28, 'a'));
  EXPECT_EQ(clip_path_text(std::string(29, 'a')), "..." + std::string(25, 'a'));
  // "é" is two bytes: the last 25 bytes would start inside it, so the cut moves past it.
  EXPECT_EQ(clip_path_text("/mnt/SDCARD/abcdefghijk/é" + std::string(24, 'x')),
            "..." + std::string(24, 'x'));
  EXPECT_EQ(clip_path_text(std::string("/a/b\xff")), "/a/b\xEF\xBF\xBD");

  FileEntry entry;
  const Layout wide = Layout::compute(1024, 768);
  const Layout narrow = Layout::compute(800, 600);
  struct {
    std::string name;
    bool favorite;
    FileKind kind;
    const Layout& layout;
    std::string shown;
  } const cases[] = {
      {std::string(30, 'n'), false, FileKind::Other, wide, std::string(30, 'n')},
      {std::string(31, 'n'), false, FileKind::Other, wide, std::string(27, 'n') + "..."},
      {std::string(22, 'n'), false, FileKind::Other, narrow, std::string(22, 'n')},
      {std::string(23, 'n'), false, FileKind::Other, narrow, std::string(19, 'n') + "..."},
      {std::string(26, 'n') + "ệ" + "zz", false, FileKind::Other, wide,
       std::string(26, 'n') + "..."},  // the 3-byte character does not fit in 27 bytes
      {"Pinned", true, FileKind::Folder, wide, "★ Pinned"},
      {"..", true, FileKind::Folder, wide, ".."},
      {"★ Quick Access & Favorites", true, FileKind::FavoritesHub, wide,
       "★ Quick Access & Favorites"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entry.name = c.name;
    entry.is_favorite = c.favorite;
    entry.kind = c.kind;
    EXPECT_EQ(list_row_name(entry, c.layout), c.shown);
  }
  EXPECT_EQ(preview_panel_lines("a\r\nb\n" + std::string(40, 'x') + "\n4\n5\n6\n7"),
            (std::vector<std::string>{"a", "b", std::string(36, 'x'), "4", "5", "6"}));
  EXPECT_EQ(preview_panel_lines(std::string(35, 'x') + "ộ"),
            (std::vector<std::string>{std::string(35, 'x')}));
}

TEST(BrowseLayout, RowsTheFooterWouldCoverAreNotVisible) {
  // Row i's box spans 64 + 44 i to 40 pixels lower; the footer starts 48 rows above the bottom.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {768, 14}, {767, 12}, {636, 12}, {635, 11}, {600, 11}, {480, 8}, {152, 1}, {100, 1},
  };
  for (const auto& [height, rows] : cases) {
    const Layout layout = Layout::compute(1024, height);
    EXPECT_EQ(layout.rows_visible, rows) << height;
    EXPECT_EQ(layout.track_length, 44 * rows) << height;
  }
}

TEST(BrowseLayout, Geometry) {
  const Layout big = Layout::compute(1024, 768);
  EXPECT_EQ(big.rows_visible, 14);
  EXPECT_EQ(big.list_bottom, 680);
  EXPECT_EQ(big.details_width, 384);
  EXPECT_EQ(big.button_width, 167);
  EXPECT_TRUE(big.show_details);
  const Layout small = Layout::compute(800, 720);
  EXPECT_EQ(small.rows_visible, 12);
  EXPECT_EQ(small.track_length, 528);
  EXPECT_EQ(small.list_width, 756);
  EXPECT_EQ(small.size_column_x, 681);
  EXPECT_EQ(small.scrollbar_x, 770);
  EXPECT_EQ(small.scrollbar_right, 774);
  EXPECT_FALSE(small.show_details);
  EXPECT_EQ(Layout::compute(1023, 767).button_width, 166);
  EXPECT_EQ(Layout::compute(689, 600).button_width, 0);  // truncated toward zero
}

TEST(OverlayPanel, DimsAndCentres) {
  auto fb = Framebuffer::with_mapping(1024, 768, 4096, nullptr, 0);
  fb.clear(kBackground);
  const PanelOrigin origin = draw_overlay_panel(fb, 1024, 768, 541, 251, 0xFF1E1E2E, 0xFFEF4444);
  EXPECT_EQ(origin.x, 241);
  EXPECT_EQ(origin.y, 258);
  EXPECT_EQ(fb.pixel(5, 5), 0xCC000000u);
  EXPECT_EQ(fb.pixel(241 + 100, 258), 0xFFEF4444u);
  EXPECT_EQ(fb.pixel(241 + 100, 258 + 1), 0xFFEF4444u);
  EXPECT_EQ(fb.pixel(241 + 100, 258 + 2), 0xFF1E1E2Eu);
  EXPECT_EQ(fb.pixel(241 + 540, 258 + 100), 0xFFEF4444u);
  EXPECT_EQ(fb.pixel(241 + 541, 258 + 100), 0xCC000000u);
}

}  // namespace
}  // namespace lumo
