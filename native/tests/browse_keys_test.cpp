/*
 * Drives the Browse screen's button handling through dispatch_button over a fixture SD card in a
 * temporary folder: paging and scrolling, entering and leaving folders, the favourites hub, marks,
 * the view filter and the text viewer. SetUp lists the card root. Most tests then press buttons
 * and check the selection, scroll, current folder, status and app state kind. Environment
 * variables point the card, the app folder and the command file into the temporary folder for each
 * test's lifetime.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "current_folder.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "screens/browse/browse_screen.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// An explorer state over a small in-memory screen, browsing a fixture SD card.
class BrowseKeys : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path card = dir / "SDCARD";
  // Declared after dir and card, so the variable is set from an already built path and restored
  // before the temporary folder goes away.
  test::ScopedEnv card_env{"LUMO_SDCARD_ROOT", card.native()};
  test::ScopedEnv app_env{"LUMO_APP_DIR", (card / "Apps" / "lumo-file").native()};
  test::ScopedEnv cmd_env{"LUMO_CMD_FILE", (dir / "lumo_cmd").native()};
  std::array<std::uint8_t, 64> screen{};
  // A 4 by 4 framebuffer backed by the 64-byte array: 16 bytes per row times 4 rows. Only input
  // handling is tested here, so the screen stays tiny.
  ExplorerState state{Framebuffer::with_mapping(4, 4, 16, screen.data(), screen.size())};

  void SetUp() override {
    for (const char* folder : {"Roms/GBA", "Downloads", "Apps/lumo-file"}) {
      fs::create_directories(card / folder);
    }
    test::write_file(card / "Roms" / "GBA" / "Aa.gba", "rom");
    test::write_file(card / "Roms" / "GBA" / "Zelda.gba", "rom");
    test::write_file(card / "Roms" / "GBA" / "Zelda.sav", "save");
    test::write_file(card / "Downloads" / "pack.zip", "zip");
    test::write_file(card / "notes.txt", "hello\nworld\n");
    test::write_file(card / "bad.txt", "bad \xFF text");
    // The layout is sized apart from the framebuffer. The paging math sees 12 visible rows, which
    // every scroll value in these tests depends on.
    state.layout = Layout::compute(1024, 720);  // 12 rows
    // Four pins: a file, a folder, a ZIP and a file that does not exist. With "..", these give the
    // hub its 5 entries.
    state.favorite_items = {
        {"Zelda pinned", (card / "Roms" / "GBA" / "Zelda.gba").native(), false},
        {"Downloads", (card / "Downloads").native(), true},
        {"Zip", (card / "Downloads" / "pack.zip").native(), false},
        {"Removed", (card / "gone.txt").native(), false},
    };
    open_folder(card);
  }

  void open_folder(const fs::path& folder) {
    state.current_dir = folder;
    relist(state);
    select_first_item(state);
  }

  void press(std::initializer_list<Button> buttons) {
    for (Button b : buttons) dispatch_button(state, b);
  }

  std::string selected_name() const {
    return state.selected < state.entries.size() ? state.entries[state.selected].name : "";
  }
};

TEST_F(BrowseKeys, PagingAndScrolling) {
  struct {
    const char* name;
    std::size_t count;
    std::size_t selected, scroll;
    std::vector<Button> keys;
    std::size_t want_selected, want_scroll;
  } const cases[] = {
      {"down to entry 12 scrolls one row", 30, 0, 0, std::vector<Button>(12, Button::Down), 12, 1},
      {"R1 from the top", 30, 0, 0, {Button::R1}, 12, 1},
      {"L1 back to the top", 30, 12, 1, {Button::L1}, 0, 0},
      {"L1 by a page", 30, 20, 9, {Button::L1}, 8, 8},
      {"R1 stops at the last entry", 30, 25, 14, {Button::R1}, 29, 18},
      {"up at the top", 30, 0, 0, {Button::Up}, 0, 0},
      {"down at the bottom", 30, 29, 18, {Button::Down}, 29, 18},
      {"up above the first visible row", 30, 5, 5, {Button::Up}, 4, 4},
      {"down inside the page keeps scroll", 30, 3, 0, {Button::Down}, 4, 0},
      {"left and right do nothing", 30, 7, 2, {Button::Left, Button::Right}, 7, 2},
      {"empty listing",
       0,
       0,
       0,
       {Button::Down, Button::R1, Button::Up, Button::L1, Button::X},
       0,
       0},
      {"short listing R1", 5, 1, 0, {Button::R1}, 4, 0},
  };
  // Each case replaces the entries by hand with names e0, e1 and so on, without relisting, so only
  // the selection and scroll logic is exercised.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.current_dir = card / "Downloads";
    state.entries.assign(c.count, FileEntry{});
    for (std::size_t i = 0; i < c.count; ++i) state.entries[i].name = "e" + std::to_string(i);
    state.selected = c.selected;
    state.scroll = c.scroll;
    for (Button b : c.keys) {
      // Redraw is cleared before every key. Even keys that change nothing, such as Up at the top
      // or any key on an empty list, must still ask for a redraw.
      state.redraw = false;
      dispatch_button(state, b);
      EXPECT_TRUE(state.redraw);
    }
    EXPECT_EQ(state.selected, c.want_selected);
    EXPECT_EQ(state.scroll, c.want_scroll);
    EXPECT_EQ(kind_of(state.state), AppStateKind::Browse);
  }
}

TEST_F(BrowseKeys, FoldersAndBack) {
  // At the card root, select_first_item lands on the hub row at index 1, just after "..".
  ASSERT_EQ(selected_name(), "★ Quick Access & Favorites");
  EXPECT_EQ(state.entries[0].name, "..");
  press({Button::Down});  // Apps
  press({Button::Down});  // Downloads
  ASSERT_EQ(selected_name(), "Downloads");
  press({Button::A});
  EXPECT_EQ(state.current_dir, card / "Downloads");
  EXPECT_EQ(state.selected, 0u);
  EXPECT_EQ(selected_name(), "..");
  // Entering Downloads selects "..", so Down reaches pack.zip. A on a ZIP opens a dialog instead
  // of changing folder, with the stem taken from the name minus ".zip".
  press({Button::Down, Button::A});  // pack.zip opens the extraction dialog
  EXPECT_EQ(state.current_dir, card / "Downloads");
  ASSERT_EQ(kind_of(state.state), AppStateKind::ExtractZip);
  const auto& dialog = std::get<screen::ExtractZip>(state.state);
  EXPECT_EQ(dialog.zip_path, card / "Downloads" / "pack.zip");
  EXPECT_EQ(dialog.zip_name, "pack.zip");
  EXPECT_EQ(dialog.folder_stem, "pack");
  EXPECT_EQ(dialog.option, 0);
  press({Button::B});
  EXPECT_EQ(kind_of(state.state), AppStateKind::Browse);
  // B closed the dialog and left the selection on pack.zip, so Up goes back to "..".
  press({Button::Up, Button::A});  // ".." goes to the parent of the current folder
  EXPECT_EQ(state.current_dir, card);
  EXPECT_EQ(state.selected, 0u);

  // Back walks up past the card to the root folder, then stops.
  press({Button::B});
  // Back from the card root goes to its parent, the temporary folder, not just to the card.
  EXPECT_EQ(state.current_dir, dir.path());
  // The test jumps straight to "/" because the number of presses from the temporary folder up to
  // the root is not fixed.
  state.current_dir = "/";
  relist(state);
  press({Button::B});
  EXPECT_EQ(state.current_dir, fs::path("/"));
}

TEST_F(BrowseKeys, FavoritesHub) {
  press({Button::A});  // the hub row is highlighted at the card root
  // The hub is a virtual folder with this marker path, not a real directory.
  EXPECT_EQ(state.current_dir, fs::path("__FAVORITES__"));
  EXPECT_EQ(state.selected, 0u);
  ASSERT_EQ(state.entries.size(), 5u);

  // The hub's ".." and B (checked below) both return to the card root with the first row selected.
  press({Button::A});  // ".." of the hub
  EXPECT_EQ(state.current_dir, card);
  EXPECT_EQ(state.selected, 0u);

  open_folder("__FAVORITES__");
  press({Button::B});
  EXPECT_EQ(state.current_dir, card);
  EXPECT_EQ(state.selected, 0u);

  // A pinned file opens its folder with the file highlighted.
  open_folder("__FAVORITES__");
  state.selected = 1;
  press({Button::A});
  EXPECT_EQ(state.current_dir, card / "Roms" / "GBA");
  EXPECT_EQ(selected_name(), "Zelda.gba");
  EXPECT_EQ(state.scroll, 0u);
  // A pinned file opens its parent folder with that file selected, and the status names the pin by
  // its label, not by the file name.
  EXPECT_EQ(state.status, "Located Zelda pinned");

  // A pinned folder opens the folder itself.
  open_folder("__FAVORITES__");
  state.selected = 2;
  press({Button::A});
  EXPECT_EQ(state.current_dir, card / "Downloads");
  EXPECT_EQ(state.selected, 0u);

  // A ZIP file in the hub goes to the extraction dialog instead of its folder; a removed file
  // shown as "Favorite File" opens its (existing) folder.
  state.status.clear();
  open_folder("__FAVORITES__");
  state.selected = 3;
  press({Button::A});
  EXPECT_EQ(state.current_dir, fs::path("__FAVORITES__"));
  // The status was cleared just before, so this shows the ZIP route sets no status.
  EXPECT_EQ(state.status, "");
  EXPECT_EQ(kind_of(state.state), AppStateKind::ExtractZip);
  press({Button::B});
  state.selected = 4;
  press({Button::A});
  EXPECT_EQ(state.current_dir, card);
  // The missing file's folder still opens. Since the file is not listed, the selection falls back
  // to 0, but the status still says it was located.
  EXPECT_EQ(state.selected, 0u);  // the removed file is not in the listing
  EXPECT_EQ(state.status, "Located Removed");
}

TEST_F(BrowseKeys, LocatedEntryBelowTheFirstPageScrolls) {
  for (int i = 0; i < 20; ++i) {
    test::write_file(card / "Roms" / "GBA" / ("B" + std::to_string(10 + i) + ".gba"), "r");
  }
  open_folder("__FAVORITES__");
  state.selected = 1;
  press({Button::A});
  ASSERT_EQ(selected_name(), "Zelda.gba");
  // The twenty B files sort before Zelda, which pushes Zelda.gba to index 22: "..", then Aa, then
  // B10 to B29.
  EXPECT_EQ(state.selected, 22u);  // "..", Aa, 20 x B, Zelda.gba, Zelda.sav
  // With 12 visible rows, scroll becomes 22 - 11 = 11, so the located file sits on the last
  // visible row.
  EXPECT_EQ(state.scroll, 22u - 11u);
}

TEST_F(BrowseKeys, MarksSkipParentAndHub) {
  // X does nothing on the hub row or on "..". On other rows it toggles the mark without moving the
  // selection, so the second X on entry 3 clears the mark.
  press({Button::X});  // hub row
  EXPECT_FALSE(state.entries[1].is_marked);
  state.selected = 0;
  press({Button::X});  // ".."
  EXPECT_FALSE(state.entries[0].is_marked);
  state.selected = 2;
  press({Button::X});
  EXPECT_TRUE(state.entries[2].is_marked);
  press({Button::Down, Button::X});
  EXPECT_TRUE(state.entries[3].is_marked);
  press({Button::X});
  EXPECT_FALSE(state.entries[3].is_marked);
  // A new listing starts without marks.
  press({Button::Filter});
  // Filter relists the folder, and the new entries carry no marks.
  for (const auto& entry : state.entries) EXPECT_FALSE(entry.is_marked);
}

TEST_F(BrowseKeys, FilterCyclesModesWithEnglishStatus) {
  // The status strings are the same in both languages.
  for (bool english : {false, true}) {
    SCOPED_TRACE(english);
    state.is_english = english;
    state.view_mode = ViewMode::All;
    const char* statuses[] = {"Mode: VIEW: SMART GROUP", "Mode: VIEW: ROMS + SAVES",
                              "Mode: VIEW: ALL"};
    const ViewMode modes[] = {ViewMode::SmartGroup, ViewMode::RomsAndSaves, ViewMode::All};
    for (int i = 0; i < 3; ++i) {
      state.selected = 4;
      state.scroll = 2;
      press({Button::Filter});
      EXPECT_EQ(state.view_mode, modes[i]);
      EXPECT_EQ(state.status, statuses[i]);
      // Each mode change resets the selection to index 1 and the scroll to 0, whatever they were
      // before.
      EXPECT_EQ(state.selected, 1u);
      EXPECT_EQ(state.scroll, 0u);
    }
  }
  // The filter applies to the listing: roms and saves only.
  open_folder(card / "Roms" / "GBA");
  // The file is written after the listing, so only the relist done by Filter can see it, and
  // RomsAndSaves must then leave it out.
  test::write_file(card / "Roms" / "GBA" / "readme.txt", "x");
  press({Button::Filter, Button::Filter});
  ASSERT_EQ(state.view_mode, ViewMode::RomsAndSaves);
  std::vector<std::string> names;
  for (const auto& e : state.entries) names.push_back(e.name);
  // Two presses from All reach RomsAndSaves, following the cycle All, SmartGroup, RomsAndSaves.
  EXPECT_EQ(names, (std::vector<std::string>{"..", "Aa.gba", "Zelda.gba", "Zelda.sav"}));
}

TEST_F(BrowseKeys, TextView) {
  // The last entry with a matching name wins. The ASSERT inside the lambda returns only from the
  // lambda, not from the test.
  auto select = [&](const std::string& name) {
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
      if (state.entries[i].name == name) state.selected = i;
    }
    ASSERT_EQ(selected_name(), name);
  };
  // A file with an invalid UTF-8 byte is not opened, and the app stays on Browse.
  select("bad.txt");
  press({Button::A});
  EXPECT_EQ(kind_of(state.state), AppStateKind::Browse);

  select("notes.txt");
  press({Button::A});
  EXPECT_EQ(kind_of(state.state), AppStateKind::TextView);
  const std::size_t selected = state.selected;
  // While the text view is open, these keys leave the selection, the view mode and the screen as
  // they were.
  press({Button::Down, Button::X, Button::Filter, Button::Start});
  EXPECT_EQ(kind_of(state.state), AppStateKind::TextView);
  EXPECT_EQ(state.selected, selected);
  EXPECT_EQ(state.view_mode, ViewMode::All);
  press({Button::B});
  EXPECT_EQ(kind_of(state.state), AppStateKind::Browse);
  // The first A opens the view and the second closes it. In the next line, Exit inside the view
  // stops the app.
  press({Button::A, Button::A});
  EXPECT_EQ(kind_of(state.state), AppStateKind::Browse);
  press({Button::A, Button::Exit});
  EXPECT_FALSE(state.running);
}

TEST_F(BrowseKeys, TextViewOpensOnlyWholeUtf8Files) {
  struct {
    const char* name;
    std::string contents;
    bool opens;
  } const cases[] = {
      {"empty", "", true},
      // A 3-byte character split across the 64 KiB read boundary.
      {"split character", std::string(65535, 'a') + "\xE1\xBB\x87" + "end", true},
      {"4-byte character at the boundary", std::string(65534, 'a') + "\xF0\x9F\x98\x80", true},
      {"invalid byte far in", std::string(200000, 'a') + "\xFF" + "b", false},
      {"truncated character at the end", std::string(70000, 'a') + "\xE1\xBB", false},
      {"stray continuation byte at the boundary", std::string(65535, 'a') + "\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(card / "Downloads" / "f.txt", c.contents);
    // Reopening Downloads relists it with the rewritten f.txt. It sorts before pack.zip, so
    // select_first_item lands on it.
    open_folder(card / "Downloads");
    ASSERT_EQ(selected_name(), "f.txt");
    // The app state is reset so a text view opened by the previous case does not carry into this
    // one.
    state.state = AppState{};
    press({Button::A});
    // The whole file is checked as UTF-8, not just the first chunk. A character split across the
    // 64 KiB boundary still opens. An invalid byte far past it, a cut-off last character, or a
    // stray continuation byte at the boundary keeps the app on Browse.
    EXPECT_EQ(kind_of(state.state), c.opens ? AppStateKind::TextView : AppStateKind::Browse);
  }
}

}  // namespace
}  // namespace lumo
