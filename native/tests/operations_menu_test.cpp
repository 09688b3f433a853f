// The operations menu: its labels and how its keys move and close it, in-process on a fixture card.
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

// Sets the path from `name` before `name` is moved into the entry, so this order must stay: moving
// first would build the path from an emptied string.
FileEntry row(std::string name, bool marked = false, bool favorite = false) {
  FileEntry entry;
  entry.set_path(fs::path("/card") / name);
  entry.name = std::move(name);
  entry.is_marked = marked;
  entry.is_favorite = favorite;
  return entry;
}
// Each case fixes entries, highlighted row, clipboard and update result, then reads one menu
// item's label in both languages, so the table shows how each label follows marks, clipboard, pin
// state and update state.
TEST_F(OperationsMenu, LabelsFollowMarksClipboardPinAndUpdate) {
  struct Case {
    const char* name;
    std::vector<FileEntry> entries;
    std::size_t selected;
    Clipboard clipboard;
    std::optional<UpdateInfo> update;
    // Menu position: 0 copy, 1 cut, 2 paste, 3 delete, 4 share, 5 pin, 6 organize, 7 backup, 8
    // language, 9 update.
    int item;
    const char* english;
    const char* vietnamese;
  };
  // One marked entry behind "..": the copy case highlights row 2 (b.gba, unmarked) and still reads
  // "Selected item", so with one mark the label does not depend on which row is highlighted.
  const std::vector<FileEntry> one_marked = {row(".."), row("a.gba", true), row("b.gba")};
  // Three marks give the "3 selected items" wording; the fourth row is unmarked but pinned, so
  // highlighting index 3 gives the Unpin label and index 0 gives Pin.
  const std::vector<FileEntry> three_marked = {row("a", true), row("b", true), row("c", true),
                                               row("d", false, true)};
  // The paste label counts the clipboard's paths and names its mode: two Cut paths give "Paste /
  // Move Here (2 items)", one Copy path gives "Paste / Copy Here (1 items)", and an empty
  // clipboard gives "Clipboard empty".
  const Clipboard cut{{"/x", "/y"}, ClipboardMode::Cut};
  const Clipboard copied{{"/x"}, ClipboardMode::Copy};
  // The ready suffix names the second version ("★ v1.3.0"); when the final flag is false the
  // suffix instead reads "v1.2.2 - Mới Nhất". Both suffixes are the same text in both languages.
  const UpdateInfo newer{"1.2.2", "1.3.0", "", "", true};
  const UpdateInfo same{"1.2.2", "1.2.2", "", "", false};
  const Case cases[] = {
      {"copy, one mark",
       one_marked,
       2,
       {},
       {},
       0,
       "Copy (Selected item)",
       "Sao Chép (Copy mục này)"},
      {"copy, three marks",
       three_marked,
       3,
       {},
       {},
       0,
       "Copy (3 selected items)",
       "Sao Chép (Copy 3 mục đã chọn)"},
      {"cut, one mark",
       one_marked,
       0,
       {},
       {},
       1,
       "Cut / Move (Selected item)",
       "Cắt / Di Chuyển (Cut mục này)"},
      {"cut, three marks",
       three_marked,
       0,
       {},
       {},
       1,
       "Cut / Move (3 selected items)",
       "Cắt / Di Chuyển (Cut 3 mục)"},
      {"paste, empty",
       one_marked,
       0,
       {},
       {},
       2,
       "Paste Here (Clipboard empty)",
       "Dán Vào Đây (Bộ nhớ đệm trống)"},
      {"paste, cut",
       one_marked,
       0,
       cut,
       {},
       2,
       "Paste / Move Here (2 items)",
       "Dán / Di Chuyển Vào Đây (2 mục)"},
      {"paste, copied",
       one_marked,
       0,
       copied,
       {},
       2,
       "Paste / Copy Here (1 items)",
       "Dán / Sao Chép Vào Đây (1 mục)"},
      {"delete, one mark",
       one_marked,
       0,
       {},
       {},
       3,
       "Delete Permanently (Selected item)",
       "Xóa Vĩnh Viễn (Xóa mục này)"},
      {"delete, three marks",
       three_marked,
       0,
       {},
       {},
       3,
       "Delete Permanently (3 selected items)",
       "Xóa Vĩnh Viễn (3 mục đã chọn)"},
      {"share",
       one_marked,
       0,
       {},
       {},
       4,
       "Send to Phone (QR Code)",
       "Bắn File Sang Điện Thoại (Mã QR)"},
      {"pinned entry",
       three_marked,
       3,
       {},
       {},
       5,
       "★ Unpin from Favorites",
       "★ Bỏ Ghim Khỏi Mục Yêu Thích"},
      {"entry not pinned",
       three_marked,
       0,
       {},
       {},
       5,
       "★ Pin to Favorites",
       "★ Ghim Vào Mục Yêu Thích (Favorites)"},
      {"nothing highlighted",
       three_marked,
       9,
       {},
       {},
       5,
       "★ Pin to Favorites",
       "★ Ghim Vào Mục Yêu Thích (Favorites)"},
      {"organize",
       one_marked,
       0,
       {},
       {},
       6,
       "Smart Organize (Auto-sort ROMs/Saves)",
       "Tự Sắp Xếp ROM & File (Smart Organize)"},
      {"backup",
       one_marked,
       0,
       {},
       {},
       7,
       "1-Click Game Save Backup (Time Machine)",
       "Sao Lưu Save Game 1 Chạm (Time Machine)"},
      {"language",
       one_marked,
       0,
       {},
       {},
       8,
       "Language: English (Press [A] to switch to Tiếng Việt)",
       "Ngôn Ngữ: Tiếng Việt (Bấm [A] đổi sang English)"},
      {"update, not checked",
       one_marked,
       0,
       {},
       {},
       9,
       "Check for Updates (OTA)",
       "Cập Nhật Phần Mềm (OTA)"},
      {"update ready",
       one_marked,
       0,
       {},
       newer,
       9,
       "Check for Updates (OTA) (★ v1.3.0 Sẵn Sàng)",
       "Cập Nhật Phần Mềm (OTA) (★ v1.3.0 Sẵn Sàng)"},
      {"up to date",
       one_marked,
       0,
       {},
       same,
       9,
       "Check for Updates (OTA) (v1.2.2 - Mới Nhất)",
       "Cập Nhật Phần Mềm (OTA) (v1.2.2 - Mới Nhất)"},
  };
  // Every field the labels read is set anew for each case, so nothing carries over from the case
  // before; index 9 in "nothing highlighted" is past the four entries and must still give the Pin
  // wording.
  for (const Case& c : cases) {
    explorer.entries = c.entries;
    explorer.selected = c.selected;
    explorer.clipboard = c.clipboard;
    explorer.last_update = c.update;
    explorer.is_english = true;
    EXPECT_EQ(menu_item_label(explorer, c.item), c.english) << c.name;
    explorer.is_english = false;
    EXPECT_EQ(menu_item_label(explorer, c.item), c.vietnamese) << c.name;
  }
}

// Drives the menu through dispatch_button from Browse, checking the screen state and the
// highlighted item after each key sequence.
TEST_F(OperationsMenu, KeysMoveWithoutWrappingAndClose) {
  open(card);
  struct Case {
    const char* name;
    bool clipboard;
    std::vector<Button> keys;
    AppStateKind state;
    // -1 means the menu has closed, so no item is checked.
    int item;
  };
  // Without a clipboard the menu opens on copy (0); with one it opens on paste (2). Up at 0 stays
  // at 0, and ten Downs stop at 9, so movement is clamped and never wraps. Three Downs reach
  // delete (3), where A only opens ConfirmDelete; B or Start leaves it for Browse, and X or Y keep
  // it open.
  const Case cases[] = {
      {"start opens on copy", false, {Button::Start}, AppStateKind::OperationsMenu, 0},
      {"start opens on paste with a clipboard",
       true,
       {Button::Start},
       AppStateKind::OperationsMenu,
       2},
      {"up at the top stays", false, {Button::Start, Button::Up}, AppStateKind::OperationsMenu, 0},
      {"down to the last and no further",
       false,
       {Button::Start, Button::R1, Button::Down, Button::Down, Button::Down, Button::Down,
        Button::Down, Button::Down, Button::Down, Button::Down, Button::Down, Button::Down},
       AppStateKind::OperationsMenu,
       9},
      {"b closes", true, {Button::Start, Button::B}, AppStateKind::Browse, -1},
      {"start closes", false, {Button::Start, Button::Start}, AppStateKind::Browse, -1},
      {"delete asks first",
       false,
       {Button::Start, Button::Down, Button::Down, Button::Down, Button::A},
       AppStateKind::ConfirmDelete,
       -1},
      {"the question closes on b",
       false,
       {Button::Start, Button::Down, Button::Down, Button::Down, Button::A, Button::B},
       AppStateKind::Browse,
       -1},
      {"and on start",
       false,
       {Button::Start, Button::Down, Button::Down, Button::Down, Button::A, Button::Start},
       AppStateKind::Browse,
       -1},
      {"other keys leave the question",
       false,
       {Button::Start, Button::Down, Button::Down, Button::Down, Button::A, Button::X, Button::Y},
       AppStateKind::ConfirmDelete,
       -1},
  };
  // Each case starts from Browse with its own clipboard, whatever state the previous case left
  // behind.
  for (const Case& c : cases) {
    explorer.state = screen::Browse{};
    explorer.clipboard =
        c.clipboard ? Clipboard{{card / "notes.txt"}, ClipboardMode::Copy} : Clipboard{};
    for (Button b : c.keys) dispatch_button(explorer, b);
    EXPECT_EQ(kind_of(explorer.state), c.state) << c.name;
    if (c.item >= 0) {
      EXPECT_EQ(menu_item(), c.item) << c.name;
    }
  }
  EXPECT_TRUE(fs::exists(card / "notes.txt"));  // no question was answered with A
}

}  // namespace
}  // namespace lumo
