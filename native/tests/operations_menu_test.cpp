// The operations menu, the delete question and the text view, driven in-process on a fixture card.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "current_folder.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "file_tree.h"
#include "screens/operations_menu/menu_actions.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

FileEntry row(std::string name, bool marked = false, bool favorite = false) {
  FileEntry entry;
  entry.path = fs::path("/card") / name;
  entry.name = std::move(name);
  entry.is_marked = marked;
  entry.is_favorite = favorite;
  return entry;
}

class OperationsMenu : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path card = dir / "SDCARD";
  fs::path app_folder = card / "Apps" / "lumo-file";
  test::ScopedEnv card_env{"LUMO_SDCARD_ROOT", card.native()};
  test::ScopedEnv app_env{"LUMO_APP_DIR", app_folder.native()};
  test::ScopedEnv cmd_env{"LUMO_CMD_FILE", (dir / "lumo_cmd").native()};
  std::array<std::uint8_t, 64> screen{};
  ExplorerState app{Framebuffer::with_mapping(4, 4, 16, screen.data(), screen.size())};

  void SetUp() override {
    test::build_tree(card, {{"Apps/lumo-file/", ""},
                            {"Roms/GBA/game.gba", "rom"},
                            {"Roms/GBA/game.sav", "save"},
                            {"Roms/SFC/", ""},
                            {"notes.txt", "line one\n\tline two\n"}});
    app.layout = Layout::compute(1024, 768);
    app.favorite_items = {{"Downloads", (card / "Downloads").native(), true}};
  }
  void open(const fs::path& folder) {
    app.current_dir = folder;
    relist(app);
    select_first_item(app);
  }
  void select(std::string_view name) {
    for (std::size_t i = 0; i < app.entries.size(); ++i) {
      if (app.entries[i].name == name) app.selected = i;
    }
  }
  void mark(std::string_view name) {
    for (FileEntry& entry : app.entries) {
      if (entry.name == name) entry.is_marked = true;
    }
  }
  void press(std::initializer_list<Button> buttons) {
    for (Button b : buttons) dispatch_button(app, b);
  }
  int menu_item() const {
    const auto* menu = std::get_if<screen::OperationsMenu>(&app.state);
    return menu ? menu->item : -1;
  }
};

TEST_F(OperationsMenu, LabelsFollowMarksClipboardPinAndUpdate) {
  struct Case {
    const char* name;
    std::vector<FileEntry> entries;
    std::size_t selected;
    Clipboard clipboard;
    std::optional<UpdateInfo> update;
    int item;
    const char* english;
    const char* vietnamese;
  };
  const std::vector<FileEntry> one_marked = {row(".."), row("a.gba", true), row("b.gba")};
  const std::vector<FileEntry> three_marked = {row("a", true), row("b", true), row("c", true),
                                               row("d", false, true)};
  const Clipboard cut{{"/x", "/y"}, ClipboardMode::Cut};
  const Clipboard copied{{"/x"}, ClipboardMode::Copy};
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
  for (const Case& c : cases) {
    app.entries = c.entries;
    app.selected = c.selected;
    app.clipboard = c.clipboard;
    app.last_update = c.update;
    app.is_english = true;
    EXPECT_EQ(menu_item_label(app, c.item), c.english) << c.name;
    app.is_english = false;
    EXPECT_EQ(menu_item_label(app, c.item), c.vietnamese) << c.name;
  }
}

TEST_F(OperationsMenu, KeysMoveWithoutWrappingAndClose) {
  open(card);
  struct Case {
    const char* name;
    bool clipboard;
    std::vector<Button> keys;
    AppStateKind state;
    int item;
  };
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
  for (const Case& c : cases) {
    app.state = screen::Browse{};
    app.clipboard =
        c.clipboard ? Clipboard{{card / "notes.txt"}, ClipboardMode::Copy} : Clipboard{};
    for (Button b : c.keys) dispatch_button(app, b);
    EXPECT_EQ(kind_of(app.state), c.state) << c.name;
    if (c.item >= 0) {
      EXPECT_EQ(menu_item(), c.item) << c.name;
    }
  }
  EXPECT_TRUE(fs::exists(card / "notes.txt"));  // no question was answered with A
}

TEST_F(OperationsMenu, CopyTakesMarksOrTheHighlightedEntryButNeverTheParentRow) {
  open(card / "Roms");
  app.status = "before";
  press({Button::Up, Button::Start, Button::A});  // ".." highlighted, nothing marked
  EXPECT_TRUE(app.clipboard.empty());
  EXPECT_EQ(app.status, "before");
  EXPECT_EQ(kind_of(app.state), AppStateKind::Browse);

  open(card / "Roms" / "GBA");
  mark("game.sav");
  mark("game.gba");
  select("..");
  app.is_english = true;
  press({Button::Start, Button::Down, Button::A});  // cut
  EXPECT_EQ(app.clipboard.paths,
            (std::vector<fs::path>{card / "Roms/GBA/game.gba", card / "Roms/GBA/game.sav"}));
  EXPECT_EQ(app.clipboard.mode, ClipboardMode::Cut);
  EXPECT_EQ(app.status, "Cut 2 item(s) (Ready to move)");
  EXPECT_TRUE(app.entries[1].is_marked);  // marks stay
}

TEST_F(OperationsMenu, PasteCopiesMovesAndReportsInBothLanguages) {
  open(card);
  select("notes.txt");
  press({Button::Start, Button::A});  // copy
  EXPECT_EQ(app.status, "Đã sao chép 1 mục vào bộ nhớ đệm");
  press({Button::Start, Button::A});  // paste into the same folder
  EXPECT_EQ(test::read_file(card / "notes_copy.txt"), "line one\n\tline two\n");
  EXPECT_EQ(app.status, "Đã dán 1 mục vào đây thành công!");
  EXPECT_EQ(app.clipboard.paths.size(), 1u);  // a copy keeps the clipboard
  EXPECT_NE(app.free_text, "");

  open(card / "Roms" / "SFC");
  app.is_english = true;
  app.clipboard = {{card / "notes.txt", card / "gone.txt"}, ClipboardMode::Cut};
  press({Button::Start, Button::A});
  EXPECT_EQ(app.status, "Successfully moved 1 item(s) here!");
  EXPECT_TRUE(fs::exists(card / "Roms" / "SFC" / "notes.txt"));
  EXPECT_FALSE(fs::exists(card / "notes.txt"));
  EXPECT_TRUE(app.clipboard.empty());
  EXPECT_EQ(app.clipboard.mode, ClipboardMode::Copy);
  EXPECT_EQ(app.entries.size(), 2u);  // relisted: "..", notes.txt

  press({Button::Start, Button::Down, Button::Down, Button::A});  // the menu opens on copy now
  EXPECT_EQ(app.status, "Clipboard is empty. Copy or Cut an item first.");
}

TEST_F(OperationsMenu, PasteIntoItselfOrIntoFavoritesOnlySaysWhy) {
  const auto before = test::read_tree(card);
  struct Case {
    bool english;
    fs::path folder;
    const char* status;
  };
  const Case cases[] = {
      {true, card / "Roms" / "GBA", "Cannot paste 'Roms' into itself or one of its sub-folders"},
      {false, card / "Roms", "Không thể dán 'Roms' vào chính nó hoặc thư mục con của nó"},
      {true, kFavoritesHubPath, "Favorites hold no files: open a folder to paste into"},
      {false, kFavoritesHubPath, "Mục Yêu Thích không chứa tập tin: hãy mở một thư mục để dán"},
  };
  for (const Case& c : cases) {
    open(c.folder);
    app.is_english = c.english;
    app.clipboard = {{card / "Roms"}, ClipboardMode::Cut};
    press({Button::Start, Button::A});
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.clipboard.paths.size(), 1u);  // kept for a paste somewhere else
    EXPECT_EQ(kind_of(app.state), AppStateKind::Browse);
  }
  EXPECT_EQ(test::read_tree(card), before);
}

TEST_F(OperationsMenu, DeleteAsksAboutWhatItRemoves) {
  open(card / "Roms" / "GBA");
  app.is_english = true;
  mark("game.sav");
  select("game.gba");
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::A});
  EXPECT_EQ(delete_question(app), "Are you sure you want to permanently delete 'game.sav'?");
  press({Button::A});
  EXPECT_FALSE(fs::exists(card / "Roms" / "GBA" / "game.sav"));
  EXPECT_TRUE(fs::exists(card / "Roms" / "GBA" / "game.gba"));
  EXPECT_EQ(app.status, "Deleted 1 selected items");
  EXPECT_EQ(app.selected, 1u);  // two rows left: "..", game.gba

  open(card / "Roms");
  mark("GBA");
  mark("SFC");
  app.is_english = false;
  EXPECT_EQ(delete_question(app),
            "Bạn có chắc muốn xóa vĩnh viễn 2 mục đã chọn khỏi thẻ nhớ không?");
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::A, Button::A});
  EXPECT_EQ(app.status, "Đã xóa 2 mục thành công");
  EXPECT_FALSE(fs::exists(card / "Roms" / "GBA"));
  EXPECT_EQ(app.selected, 0u);  // only ".." is left
}

TEST_F(OperationsMenu, DeleteThatFailsSaysSo) {
  open(card);
  select("notes.txt");
  app.is_english = true;
  fs::remove(card / "notes.txt");  // gone behind the listing's back
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::A, Button::A});
  EXPECT_EQ(app.status, "Could not delete 'notes.txt'");
}

TEST_F(OperationsMenu, PinAndUnpinTheHighlightedEntry) {
  open(card / "Roms");
  select("GBA");
  app.is_english = true;
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::Down, Button::Down,
         Button::A});
  EXPECT_EQ(app.status, "Pinned 'GBA' to Favorites ★");
  EXPECT_NE(test::read_file(app_folder / "favorites.json").find((card / "Roms" / "GBA").native()),
            std::string::npos);
  EXPECT_TRUE(app.entries[app.selected].is_favorite);  // relisted with the star
  app.is_english = false;
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::Down, Button::Down,
         Button::A});
  EXPECT_EQ(app.status, "Đã bỏ ghim 'GBA'");
  EXPECT_FALSE(app.entries[app.selected].is_favorite);

  app.status.clear();
  select("..");
  press({Button::Start, Button::Down, Button::Down, Button::Down, Button::Down, Button::Down,
         Button::A});
  EXPECT_EQ(app.status, "");  // ".." cannot be pinned
  EXPECT_EQ(kind_of(app.state), AppStateKind::Browse);
}

TEST_F(OperationsMenu, BackupAndLanguageFromTheMenu) {
  open(card);
  app.is_english = true;
  press({Button::Start});
  for (int i = 0; i < 7; ++i) press({Button::Down});
  press({Button::A});
  EXPECT_EQ(kind_of(app.state), AppStateKind::Browse);
  ASSERT_TRUE(app.status.starts_with("Backed up 1 saves -> Backups/saves_backup_")) << app.status;
  EXPECT_TRUE(fs::exists(card / "Backups" / app.status.substr(app.status.find('/') + 1)));

  fs::remove_all(card / "Roms");
  press({Button::Start});
  for (int i = 0; i < 7; ++i) press({Button::Down});
  press({Button::A});
  EXPECT_EQ(app.status, "Lỗi sao lưu: No game save files (.sav, .srm) found on SD card");

  press({Button::Start});
  for (int i = 0; i < 8; ++i) press({Button::Down});
  press({Button::A});
  EXPECT_EQ(app.status, "Đã đổi ngôn ngữ sang: Tiếng Việt (Mặc định)");
  EXPECT_EQ(menu_item(), 8);  // the menu stays, now in Vietnamese
  EXPECT_EQ(menu_item_label(app, 8), "Ngôn Ngữ: Tiếng Việt (Bấm [A] đổi sang English)");
  EXPECT_EQ(test::read_file(app_folder / "settings.json"), R"({"language":"vi"})");
}

TEST_F(OperationsMenu, TextViewScrollsAndCloses) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + "\n";
  test::write_file(card / "long.txt", text);
  open(card);
  select("long.txt");
  press({Button::A});
  const auto* view = std::get_if<screen::TextView>(&app.state);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->name, "long.txt");
  EXPECT_EQ(view->lines.front(), "line 1");
  const std::size_t page = view->lines.size();
  EXPECT_GE(page, 2u);  // a tiny test screen holds few lines
  press({Button::Down, Button::Down, Button::Up});
  view = std::get_if<screen::TextView>(&app.state);
  EXPECT_EQ(view->lines.front(), "line 2");
  press({Button::R1});
  view = std::get_if<screen::TextView>(&app.state);
  EXPECT_EQ(view->lines.front(), "line " + std::to_string(2 + page));
  press({Button::L1, Button::L1, Button::Up});
  view = std::get_if<screen::TextView>(&app.state);
  EXPECT_EQ(view->lines.front(), "line 1");
  for (int i = 0; i < 60; ++i) press({Button::R1});
  view = std::get_if<screen::TextView>(&app.state);
  EXPECT_EQ(view->lines.back(), "line 100");
  press({Button::Down});
  EXPECT_EQ(std::get_if<screen::TextView>(&app.state)->lines.back(), "line 100");
  press({Button::B});
  EXPECT_EQ(kind_of(app.state), AppStateKind::Browse);
}

}  // namespace
}  // namespace lumo
