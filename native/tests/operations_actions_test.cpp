// What the operations menu's items do (copy, paste, delete with its question, pin, backup,
// language) and the text view, in-process on a fixture card.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "screens/operations_menu/menu_actions.h"
#include "support/operations_fixture.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::OperationsMenu;

// Copy with only ".." highlighted and nothing marked is a no-op: the clipboard stays empty, the
// status is untouched, and the menu closes back to Browse.
TEST_F(OperationsMenu, CopyTakesMarksOrTheHighlightedEntryButNeverTheParentRow) {
  open(card / "Roms");
  explorer.status = "before";
  press({Button::Up, Button::Start, Button::A});  // ".." highlighted, nothing marked
  EXPECT_TRUE(explorer.clipboard.empty());
  EXPECT_EQ(explorer.status, "before");
  EXPECT_EQ(kind_of(explorer.state), AppStateKind::Browse);

  open(card / "Roms" / "GBA");
  mark("game.sav");
  mark("game.gba");
  select("..");
  explorer.is_english = true;
  press({Button::Start, Button::Down, Button::A});  // cut
  EXPECT_EQ(explorer.clipboard.paths,
            (std::vector<fs::path>{card / "Roms/GBA/game.gba", card / "Roms/GBA/game.sav"}));
  EXPECT_EQ(explorer.clipboard.mode, ClipboardMode::Cut);
  EXPECT_EQ(explorer.status, "Cut 2 item(s) (Ready to move)");
  EXPECT_TRUE(explorer.entries[1].is_marked);  // marks stay
}

// In these tests the menu opens on paste while the clipboard holds paths, and on copy when it is
// empty, so Start then A does the one or the other.
TEST_F(OperationsMenu, PasteCopiesMovesAndReportsInBothLanguages) {
  open(card);
  select("notes.txt");
  press({Button::Start, Button::A});  // copy
  EXPECT_EQ(explorer.status, "Đã sao chép 1 mục vào bộ nhớ đệm");
  press({Button::Start, Button::A});  // paste into the same folder
  // Pasting a copy into its own folder adds "_copy" before the extension rather than overwriting
  // the source.
  EXPECT_EQ(test::read_file(card / "notes_copy.txt"), "line one\n\tline two\n");
  EXPECT_EQ(explorer.status, "Đã dán 1 mục vào đây thành công!");
  EXPECT_EQ(explorer.clipboard.paths.size(), 1u);  // a copy keeps the clipboard
  // The free-space text is refreshed after the paste.
  EXPECT_NE(explorer.free_text, "");

  open(card / "Roms" / "SFC");
  explorer.is_english = true;
  // Only notes.txt exists, so the status counts one moved item. A finished cut empties the
  // clipboard and resets its mode to Copy.
  explorer.clipboard = {{card / "notes.txt", card / "gone.txt"}, ClipboardMode::Cut};
  press({Button::Start, Button::A});
  EXPECT_EQ(explorer.status, "Successfully moved 1 item(s) here!");
  EXPECT_TRUE(fs::exists(card / "Roms" / "SFC" / "notes.txt"));
  EXPECT_FALSE(fs::exists(card / "notes.txt"));
  EXPECT_TRUE(explorer.clipboard.empty());
  EXPECT_EQ(explorer.clipboard.mode, ClipboardMode::Copy);
  EXPECT_EQ(explorer.entries.size(), 2u);  // relisted: "..", notes.txt

  press({Button::Start, Button::Down, Button::Down, Button::A});  // the menu opens on copy now
  EXPECT_EQ(explorer.status, "Clipboard is empty. Copy or Cut an item first.");
}

TEST_F(OperationsMenu, PasteIntoItselfOrIntoFavoritesOnlySaysWhy) {
  const auto before = test::read_tree(card);
  struct Case {
    bool english;
    fs::path folder;
    const char* status;
  };
  // Cutting "Roms" and pasting into Roms or its GBA child is refused as pasting into itself. The
  // favorites hub refuses any paste. The tree comparison after the loop shows no file was touched.
  const Case cases[] = {
      {true, card / "Roms" / "GBA", "Cannot paste 'Roms' into itself or one of its sub-folders"},
      {false, card / "Roms", "Không thể dán 'Roms' vào chính nó hoặc thư mục con của nó"},
      {true, kFavoritesHubPath, "Favorites hold no files: open a folder to paste into"},
      {false, kFavoritesHubPath, "Mục Yêu Thích không chứa tập tin: hãy mở một thư mục để dán"},
  };
  for (const Case& c : cases) {
    open(c.folder);
    explorer.is_english = c.english;
    explorer.clipboard = {{card / "Roms"}, ClipboardMode::Cut};
    press({Button::Start, Button::A});
    EXPECT_EQ(explorer.status, c.status);
    EXPECT_EQ(explorer.clipboard.paths.size(), 1u);  // kept for a paste somewhere else
    EXPECT_EQ(kind_of(explorer.state), AppStateKind::Browse);
  }
  EXPECT_EQ(test::read_tree(card), before);
}

TEST_F(OperationsMenu, DeleteAsksAboutWhatItRemoves) {
  open(card / "Roms" / "GBA");
  explorer.is_english = true;
  mark("game.sav");
  select("game.gba");
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::A});
  // With a mark present, delete acts on the marks and ignores the highlighted game.gba. One item
  // is named in the question, and two are counted.
  EXPECT_EQ(delete_question(explorer), "Are you sure you want to permanently delete 'game.sav'?");
  press({Button::A});
  EXPECT_FALSE(fs::exists(card / "Roms" / "GBA" / "game.sav"));
  EXPECT_TRUE(fs::exists(card / "Roms" / "GBA" / "game.gba"));
  EXPECT_EQ(explorer.status, "Deleted 1 selected items");
  // The selection is clamped to the last remaining row.
  EXPECT_EQ(explorer.selected, 1u);  // two rows left: "..", game.gba

  open(card / "Roms");
  mark("GBA");
  mark("SFC");
  explorer.is_english = false;
  EXPECT_EQ(delete_question(explorer),
            "Bạn có chắc muốn xóa vĩnh viễn 2 mục đã chọn khỏi thẻ nhớ không?");
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::A, Button::A});
  EXPECT_EQ(explorer.status, "Đã xóa 2 mục thành công");
  EXPECT_FALSE(fs::exists(card / "Roms" / "GBA"));
  EXPECT_EQ(explorer.selected, 0u);  // only ".." is left
}

TEST_F(OperationsMenu, DeleteThatFailsSaysSo) {
  open(card);
  select("notes.txt");
  explorer.is_english = true;
  // The listing still holds notes.txt, so delete tries it and must report the failure.
  fs::remove(card / "notes.txt");  // gone behind the listing's back
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::A, Button::A});
  EXPECT_EQ(explorer.status, "Could not delete 'notes.txt'");
}

TEST_F(OperationsMenu, PinAndUnpinTheHighlightedEntry) {
  open(card / "Roms");
  select("GBA");
  explorer.is_english = true;
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::Down, Button::Down,
         Button::A});
  EXPECT_EQ(explorer.status, "Pinned 'GBA' to Favorites ★");
  // favorites.json under app must hold the pinned entry's full path.
  EXPECT_NE(test::read_file(app / "favorites.json").find((card / "Roms" / "GBA").native()),
            std::string::npos);
  EXPECT_TRUE(explorer.entries[explorer.selected].is_favorite);  // relisted with the star
  explorer.is_english = false;
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::Down, Button::Down,
         Button::A});
  EXPECT_EQ(explorer.status, "Đã bỏ ghim 'GBA'");
  EXPECT_FALSE(explorer.entries[explorer.selected].is_favorite);

  // Cleared so that a still-empty status shows the ".." pin did nothing.
  explorer.status.clear();
  select("..");
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::Down, Button::Down,
         Button::A});
  EXPECT_EQ(explorer.status, "");  // ".." cannot be pinned
  EXPECT_EQ(kind_of(explorer.state), AppStateKind::Browse);
}

TEST_F(OperationsMenu, BackupAndLanguageFromTheMenu) {
  open(card);
  explorer.is_english = true;
  press({Button::Start});
  for (int i = 0; i < 7; ++i) press({Button::Down});
  press({Button::A});
  EXPECT_EQ(kind_of(explorer.state), AppStateKind::Browse);
  // The fixture holds one save. The text after the first '/' is the backup's name inside
  // card/Backups.
  ASSERT_TRUE(explorer.status.starts_with("Backed up 1 saves -> Backups/saves_backup_"))
      << explorer.status;
  EXPECT_TRUE(fs::exists(card / "Backups" / explorer.status.substr(explorer.status.find('/') + 1)));

  // With Roms gone no .sav or .srm remains, so the backup's own error follows the status prefix.
  fs::remove_all(card / "Roms");
  press({Button::Start});
  for (int i = 0; i < 7; ++i) press({Button::Down});
  press({Button::A});
  EXPECT_EQ(explorer.status, "Lỗi sao lưu: No game save files (.sav, .srm) found on SD card");

  press({Button::Start});
  for (int i = 0; i < 8; ++i) press({Button::Down});
  press({Button::A});
  EXPECT_EQ(explorer.status, "Đã đổi ngôn ngữ sang: Tiếng Việt (Mặc định)");
  // Switching language keeps the menu open on item 8, relabels it, and writes settings.json.
  EXPECT_EQ(menu_item(), 8);  // the menu stays, now in Vietnamese
  EXPECT_EQ(menu_item_label(explorer, 8), "Ngôn Ngữ: Tiếng Việt (Bấm [A] đổi sang English)");
  EXPECT_EQ(test::read_file(app / "settings.json"), R"({"language":"vi"})");
}

TEST_F(OperationsMenu, TextViewScrollsAndCloses) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + "\n";
  test::write_file(card / "long.txt", text);
  open(card);
  select("long.txt");
  press({Button::A});
  const auto* view = std::get_if<screen::TextView>(&explorer.state);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->name, "long.txt");
  EXPECT_EQ(view->lines.front(), "line 1");
  const std::size_t page = view->lines.size();
  EXPECT_GE(page, 2u);  // a tiny test screen holds few lines
  press({Button::Down, Button::Down, Button::Up});
  view = std::get_if<screen::TextView>(&explorer.state);
  EXPECT_EQ(view->lines.front(), "line 2");
  press({Button::R1});
  view = std::get_if<screen::TextView>(&explorer.state);
  EXPECT_EQ(view->lines.front(), "line " + std::to_string(2 + page));
  press({Button::L1, Button::L1, Button::Up});
  view = std::get_if<screen::TextView>(&explorer.state);
  EXPECT_EQ(view->lines.front(), "line 1");
  for (int i = 0; i < 60; ++i) press({Button::R1});
  view = std::get_if<screen::TextView>(&explorer.state);
  EXPECT_EQ(view->lines.back(), "line 100");
  press({Button::Down});
  EXPECT_EQ(std::get_if<screen::TextView>(&explorer.state)->lines.back(), "line 100");
  press({Button::B});
  EXPECT_EQ(kind_of(explorer.state), AppStateKind::Browse);
}

}  // namespace
}  // namespace lumo
