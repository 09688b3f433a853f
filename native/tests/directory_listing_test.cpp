/*
 * Tests `list_directory`, which takes a folder path, a view mode, the favorites and the card root
 * and turns them into `FileEntry` rows. The rows are a ".." row, a hub row at the card root, then
 * the items filtered and ordered by the mode. `make_items` builds a temporary folder and
 * `names_of` reduces rows to their names in order. Further tests cover `parent_of` and `same_path`
 * on path text, the "__FAVORITES__" hub listing, view-mode cycling and labels, the two order
 * functions, and age and size texts fixed at listing time. Listing again through `relist` on an
 * `ExplorerState` shows later disk changes.
 */
#include "model/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "current_folder.h"
#include "device_paths.h"
#include "explorer_state.h"
#include "model/path_rules.h"
#include "test_support.h"
#include "unicode_case.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Keeps only the names, in row order, so one vector comparison checks both filtering and order.
std::vector<std::string> names_of(const std::vector<FileEntry>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

// An item ending in "/" becomes a folder and any other item a file holding "data". Those four
// bytes are why file sizes below read "4 B".
void make_items(const fs::path& folder, const std::vector<std::string>& items) {
  fs::create_directories(folder);
  for (const auto& item : items) {
    if (item.ends_with("/")) {
      fs::create_directories(folder / item);
    } else {
      test::write_file(folder / item, "data");
    }
  }
}

using Names = std::vector<std::string>;

// Each case names the items created and the full expected row list, with ".." included. In the
// last case every name is lower-cased and then compared by bytes: "Ä.txt" lower-cases to a
// non-ASCII letter whose UTF-8 bytes are all at least 0x80, so it sorts after "Z.txt".
TEST(DirectoryListing, OrdersAndFiltersByViewMode) {
  struct {
    const char* name;
    Names items;
    ViewMode mode;
    Names expected;
  } const cases[] = {
      {"folders first, names without case",
       {"b.txt", "A.txt", "C/"},
       ViewMode::All,
       {"..", "C", "A.txt", "b.txt"}},
      {"smart groups",
       {"a.sav", "b.gba", "notes.txt", "c.zip", "Z/"},
       ViewMode::SmartGroup,
       {"..", "Z", "b.gba", "a.sav", "notes.txt", "c.zip"}},
      {"smart groups by system then name",
       {"z.gba", "a.sfc", "m.nes", "d.iso", "e.md", "x.bin", "song.mp3", "clip.avi", "pic.png",
        "misc.dat", "b.gba"},
       ViewMode::SmartGroup,
       {"..", "b.gba", "z.gba", "a.sfc", "m.nes", "d.iso", "x.bin", "pic.png", "clip.avi",
        "song.mp3", "e.md", "misc.dat"}},
      {"roms and saves",
       {"x.gba", "x.sav", "readme.txt", "cover.png", "Sub/", "pack.zip"},
       ViewMode::RomsAndSaves,
       {"..", "Sub", "x.gba", "x.sav"}},
      {"hidden names", {".hidden", ".config/", "shown.txt"}, ViewMode::All, {"..", "shown.txt"}},
      {"only dot-files", {".a", ".b/"}, ViewMode::SmartGroup, {".."}},
      {"unicode lower case, bytes compared",
       {"b.txt", "Ä.txt", "a.txt", "Z.txt", "ab.txt", "A"},
       ViewMode::All,
       {"..", "A", "a.txt", "ab.txt", "b.txt", "Z.txt", "Ä.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    make_items(dir / "folder", c.items);
    // No favorites are passed, and the temporary folder is not the card root, so no hub row
    // appears.
    auto rows = list_directory(dir / "folder", c.mode, {}, read_device_paths().sd_card);
    EXPECT_EQ(names_of(rows), c.expected);
    ASSERT_FALSE(rows.empty());
    // The ".." row points at the folder's parent, here the temporary directory itself.
    EXPECT_EQ(rows[0].path(), dir.path());
    EXPECT_EQ(rows[0].size_label(), "<UP>");
    EXPECT_EQ(rows[0].kind, FileKind::Folder);
    EXPECT_TRUE(rows[0].is_dir);
  }
}

// The same zip is kept under Roms/MAME but dropped in Downloads, where only the .srm save stays in
// the RomsAndSaves view.
TEST(DirectoryListing, ZipCountsAsRomOnlyUnderRoms) {
  test::TempDir dir;
  make_items(dir / "Roms" / "MAME", {"game.zip", "notes.txt"});
  make_items(dir / "Downloads", {"game.zip", "save.srm"});
  EXPECT_EQ(names_of(list_directory(dir / "Roms" / "MAME", ViewMode::RomsAndSaves, {},
                                    read_device_paths().sd_card)),
            (Names{"..", "game.zip"}));
  EXPECT_EQ(names_of(list_directory(dir / "Downloads", ViewMode::RomsAndSaves, {},
                                    read_device_paths().sd_card)),
            (Names{"..", "save.srm"}));
}

// "/" has no parent, so its listing starts with no ".." row. It may even be empty if it cannot be
// read.
TEST(DirectoryListing, ParentRowsFromPathText) {
  auto root = list_directory("/", ViewMode::All, {}, read_device_paths().sd_card);
  EXPECT_TRUE(root.empty() || root[0].name != "..");
  auto mnt = list_directory("/mnt", ViewMode::All, {}, read_device_paths().sd_card);
  ASSERT_FALSE(mnt.empty());
  EXPECT_EQ(mnt[0].name, "..");
  EXPECT_EQ(mnt[0].path(), fs::path("/"));

  // `parent_of` works on the text alone: a trailing separator is dropped first, "/" and "" have no
  // parent, and a bare name's parent is the empty path.
  EXPECT_EQ(parent_of("/mnt/SDCARD"), fs::path("/mnt"));
  EXPECT_EQ(parent_of("/mnt/SDCARD/"), fs::path("/mnt"));
  EXPECT_EQ(parent_of("/mnt"), fs::path("/"));
  EXPECT_EQ(parent_of("/"), std::nullopt);
  EXPECT_EQ(parent_of(""), std::nullopt);
  EXPECT_EQ(parent_of("name"), fs::path(""));
  EXPECT_EQ(parent_of("./a"), fs::path("."));
  // `same_path` ignores trailing and doubled separators and inner "." parts. A leading "./" still
  // makes a path differ, and a relative path never equals an absolute one.
  EXPECT_TRUE(same_path("__FAVORITES__", "__FAVORITES__/"));
  EXPECT_TRUE(same_path("/mnt//SDCARD/./", "/mnt/SDCARD"));
  EXPECT_FALSE(same_path("./__FAVORITES__", "__FAVORITES__"));
  EXPECT_FALSE(same_path("/mnt/SDCARD", "mnt/SDCARD"));
}

TEST(DirectoryListing, UnreadableFolderGivesSyntheticRowsOnly) {
  test::TempDir dir;
  // With LUMO_SDCARD_ROOT set to dir/card, that folder counts as the card root. It gets the hub
  // row even though it does not exist.
  test::ScopedEnv card("LUMO_SDCARD_ROOT", (dir / "card").native());
  EXPECT_EQ(
      names_of(list_directory(dir / "missing", ViewMode::All, {}, read_device_paths().sd_card)),
      (Names{".."}));
  EXPECT_EQ(names_of(list_directory(dir / "card", ViewMode::All, {}, read_device_paths().sd_card)),
            (Names{"..", "★ Quick Access & Favorites"}));
  // With no permissions the folder cannot be read, so only the ".." row is made.
  if (!test::file_modes_are_bypassed()) {  // root reads any folder
    make_items(dir / "locked", {"a.txt"});
    fs::permissions(dir / "locked", fs::perms::none);
    EXPECT_EQ(
        names_of(list_directory(dir / "locked", ViewMode::All, {}, read_device_paths().sd_card)),
        (Names{".."}));
  }
}

// The hub row sits second at the card root in every view mode. Its size text counts all favorites,
// existing or not.
TEST(DirectoryListing, HubRowAtCardRootAndMarkedFavorites) {
  test::TempDir dir;
  const fs::path card = dir / "SDCARD";
  test::ScopedEnv env("LUMO_SDCARD_ROOT", card.native());
  make_items(card, {"Roms/", "b.txt", "a.gba"});
  std::vector<FavoriteItem> favorites;
  // Six favorites point at paths that do not exist, and one pins a.gba. The hub row still reads "7
  // hubs".
  for (int i = 0; i < 6; ++i) favorites.push_back({"x", "/nowhere/" + std::to_string(i), true});
  favorites.push_back({"Pinned", (card / "a.gba").native(), false});

  for (ViewMode mode : {ViewMode::All, ViewMode::SmartGroup, ViewMode::RomsAndSaves}) {
    auto rows = list_directory(card, mode, favorites, read_device_paths().sd_card);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "..");
    EXPECT_EQ(rows[1].name, "★ Quick Access & Favorites");
    EXPECT_EQ(rows[1].path(), fs::path("__FAVORITES__"));
    EXPECT_EQ(rows[1].size_label(), "7 hubs");
    EXPECT_EQ(rows[1].age_label(), "Pinned Shortcuts & Hubs");
    EXPECT_EQ(rows[1].kind, FileKind::FavoritesHub);
    EXPECT_TRUE(rows[1].is_favorite);
    EXPECT_TRUE(rows[1].is_dir);
  }
  // After ".." and the hub row come folders and then files. The pinned a.gba row is marked as a
  // favorite because its path text matches exactly.
  auto rows = list_directory(card, ViewMode::All, favorites, read_device_paths().sd_card);
  EXPECT_EQ(names_of(rows), (Names{"..", "★ Quick Access & Favorites", "Roms", "a.gba", "b.txt"}));
  EXPECT_TRUE(rows[3].is_favorite);  // same path text
  EXPECT_FALSE(rows[4].is_favorite);
  // A pinned path that differs only by a trailing separator does not mark the row.
  auto other = list_directory(card, ViewMode::All, {{"x", (card / "Roms").native() + "/", true}},
                              read_device_paths().sd_card);
  EXPECT_FALSE(other[2].is_favorite);

  // The working folder "." also carries the hub row.
  const fs::path old_cwd = fs::current_path();
  // The working folder is restored before any ASSERT, so a failing check cannot leave later tests
  // running in the card folder.
  fs::current_path(card / "Roms");
  auto here = list_directory(".", ViewMode::All, {}, read_device_paths().sd_card);
  fs::current_path(old_cwd);
  // Roms is empty, so only ".." and the hub row remain. The hub row reads "0 hubs" because no
  // favorites are passed.
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(here[0].name, "..");
  EXPECT_EQ(here[1].kind, FileKind::FavoritesHub);
  EXPECT_EQ(here[1].size_label(), "0 hubs");
}

// Listing "__FAVORITES__" gives one row per favorite in the given order, unsorted. Missing targets
// and dot files are included, and the view mode filters nothing.
TEST(DirectoryListing, FavoritesHub) {
  test::TempDir dir;
  const fs::path card = dir / "SDCARD";
  test::ScopedEnv env("LUMO_SDCARD_ROOT", card.native());
  make_items(card / "Roms" / "GBA", {"Zelda.gba", ".hidden.cfg"});
  const std::vector<FavoriteItem> favorites = {
      {"Zeta first", (card / "Roms" / "GBA").native(), true},
      {"My Zelda", (card / "Roms" / "GBA" / "Zelda.gba").native(), false},
      {"Gone folder", (card / "Gone").native(), true},
      {"Gone file", (card / "gone.gba").native(), false},
      {"Dot file", (card / "Roms" / "GBA" / ".hidden.cfg").native(), false},
  };
  for (ViewMode mode : {ViewMode::All, ViewMode::RomsAndSaves}) {
    // The ".." row leads back to the card root with "<BACK>" and "Return to SD Root" in place of
    // size and age.
    auto rows = list_directory("__FAVORITES__", mode, favorites, read_device_paths().sd_card);
    ASSERT_EQ(names_of(rows),
              (Names{"..", "Zeta first", "My Zelda", "Gone folder", "Gone file", "Dot file"}));
    EXPECT_EQ(rows[0].path(), card);
    EXPECT_EQ(rows[0].size_label(), "<BACK>");
    EXPECT_EQ(rows[0].age_label(), "Return to SD Root");
    EXPECT_FALSE(rows[0].is_favorite);
    // A favorite's kind comes from its flag and extension. "Gone folder" is a folder though it
    // does not exist, and "Gone file" is a RetroRom with no system label from its ".gba" name.
    EXPECT_EQ(rows[1].kind, FileKind::Folder);
    // An existing file shows its real size ("4 B" of "data"). Missing ones show "Favorite Folder"
    // or "Favorite File" instead.
    EXPECT_EQ(rows[2].kind, FileKind::GbaRom);
    EXPECT_EQ(rows[2].size_label(), "4 B");
    EXPECT_EQ(rows[3].size_label(), "Favorite Folder");
    EXPECT_EQ(rows[3].age_label(), "Pinned Shortcut");
    EXPECT_EQ(rows[3].kind, FileKind::Folder);
    EXPECT_TRUE(rows[3].is_dir);
    EXPECT_EQ(rows[4].size_label(), "Favorite File");
    EXPECT_EQ(rows[4].kind, FileKind::RetroRom);
    EXPECT_FALSE(rows[4].system_label());
    EXPECT_FALSE(rows[4].is_dir);
    EXPECT_EQ(rows[5].kind, FileKind::Text);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(rows[i].is_favorite);
  }
  // The spelling with a trailing separator names the same hub: ".." plus five favorites.
  EXPECT_EQ(list_directory("__FAVORITES__/", ViewMode::All, favorites, read_device_paths().sd_card)
                .size(),
            6u);
}

// The three view modes cycle and wrap back to All. The boolean picks English (true) or Vietnamese
// (false) labels.
TEST(DirectoryListing, ViewModeCycleAndLabels) {
  EXPECT_EQ(next_view_mode(ViewMode::All), ViewMode::SmartGroup);
  EXPECT_EQ(next_view_mode(ViewMode::SmartGroup), ViewMode::RomsAndSaves);
  EXPECT_EQ(next_view_mode(ViewMode::RomsAndSaves), ViewMode::All);
  EXPECT_EQ(view_mode_label(ViewMode::All, true), "VIEW: ALL");
  EXPECT_EQ(view_mode_label(ViewMode::SmartGroup, false), "XEM: PHÂN LOẠI");
  EXPECT_EQ(view_mode_label(ViewMode::RomsAndSaves, true), "VIEW: ROMS + SAVES");
  EXPECT_EQ(view_mode_label(ViewMode::RomsAndSaves, false), "XEM: ROM & SAVE");
}

// Rows are built by hand, so only the fields each order reads are set.
TEST(DirectoryListing, OrderFunctions) {
  FileEntry parent;
  parent.name = "..";
  parent.is_dir = true;
  FileEntry folder;
  folder.name = "zz";
  folder.is_dir = true;
  FileEntry rom;
  rom.name = "AA";
  rom.group = 1;
  FileEntry text;
  text.name = "aa";
  text.group = 10;
  // ".." sorts before any other folder, and folders sort before files.
  EXPECT_TRUE(folders_first_order(parent, folder));
  EXPECT_FALSE(folders_first_order(folder, parent));
  EXPECT_TRUE(folders_first_order(folder, rom));
  // "AA" and "aa" compare equal here, so neither is less; a stable sort keeps them in input order.
  EXPECT_FALSE(folders_first_order(rom, text));  // same lower-case name: equal
  EXPECT_FALSE(folders_first_order(text, rom));
  // `smart_group_order` ranks by group first: group 1 sorts before group 10 whatever the names.
  EXPECT_TRUE(smart_group_order(rom, text));
  EXPECT_TRUE(smart_group_order(folder, rom));
}

// Sets both access and modification time to `when`, in whole seconds. Flag 0 makes `utimensat`
// follow symbolic links.
void set_modified(const fs::path& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every text a row shows, as the Browse screen asks for it.
struct Shown {
  // Every text and fact a row shows. The defaulted == compares all fields, so one EXPECT_EQ checks
  // a whole row.
  std::string name, path, size, age, extension, system, preview;
  bool is_dir, has_save, is_favorite;
  FileKind kind;
  std::uint8_t group;
  bool operator==(const Shown&) const = default;
};

// A missing system label or preview becomes "(none)", so "absent" and "present" can never compare
// equal.
Shown shown(const FileEntry& row) {
  const auto& preview = row.shown_preview();
  return {row.name,
          row.path().native(),
          row.size_label(),
          row.age_label(),
          row.extension(),
          std::string(row.system_label().value_or("(none)")),
          preview ? *preview : "(none)",
          row.is_dir,
          row.has_save,
          row.is_favorite,
          row.kind,
          row.group};
}

// Rows keep only their names and facts: what they show is made when they are shown, and must be
// what an entry made from the item's own path shows, whatever has happened to the disk since.
TEST(DirectoryListing, RowsShowWhatTheirItemsShowedWhenListed) {
  test::TempDir dir;
  const fs::path folder = dir / "Roms" / "Mixed";
  make_items(folder, {"Pokemon.gba", "Pokemon.sav", "Tetris.gb", "pack.zip", "Sub.d/", "notes.md",
                      "cover.PNG", "README"});
  test::write_file(folder / "notes.md", "one\r\ntwo\n");
  // This name is not valid UTF-8, which tests how a row shows such a name.
  test::write_file(folder / "bad\xff name.txt", "not utf-8 name");
  const std::time_t now = std::time(nullptr);
  // These ages cycle over the items in directory order: 30 s, 45 min, 5 h, 3 days and one hour in
  // the future. Together they reach several age texts.
  const std::time_t ages[] = {30, 45 * 60, 5 * 3600, 3 * 86400, -3600};
  std::size_t i = 0;
  for (const auto& item : fs::directory_iterator(folder)) {
    set_modified(item.path(), now - ages[i++ % 5]);
  }
  // Only Pokemon.gba is pinned, so only its row is marked as a favorite.
  const std::vector<FavoriteItem> favorites = {{"P", (folder / "Pokemon.gba").native(), false}};

  // The folder written with a final separator names the same items.
  for (const fs::path& listed : {folder, fs::path(folder.native() + "/")}) {
    SCOPED_TRACE(listed.native());
    const std::vector<FileEntry> rows =
        list_directory(listed, ViewMode::All, favorites, read_device_paths().sd_card);
    // Ten rows: ".." plus the eight items made above plus the file with the invalid name.
    ASSERT_EQ(rows.size(), 10u);
    std::vector<Shown> one_by_one;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      // Each entry is built from the raw file name under the folder, so it is unaffected by the
      // trailing separator. `is_favorite` is set by hand to match the favorites list.
      auto entry = FileEntry::from_path(folder / rows[r].path().filename());
      ASSERT_TRUE(entry);
      entry->is_favorite = entry->name == "Pokemon.gba";
      one_by_one.push_back(shown(*entry));
    }
    // Then the disk changes; the listed rows still show the listing's snapshot (a preview not
    // shown yet is read when first shown).
    for (const auto& item : fs::directory_iterator(folder)) set_modified(item.path(), now - 900000);
    test::write_file(folder / "README", "grown to a larger size");
    for (std::size_t r = 1; r < rows.size(); ++r) {
      SCOPED_TRACE(rows[r].name);
      // A row's path is the folder joined with the item's raw bytes, whichever spelling of the
      // folder was listed.
      EXPECT_EQ(rows[r].path(), folder / rows[r].path().filename());
      EXPECT_EQ(shown(rows[r]), one_by_one[r - 1]);
    }
    // README and the times are restored, so the second spelling starts from the same disk state as
    // the first.
    test::write_file(folder / "README", "data");
    i = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
      set_modified(item.path(), now - ages[i++ % 5]);
    }
  }
  // A fresh listing of the restored folder, for checks on single rows by name.
  const std::vector<FileEntry> rows =
      list_directory(folder, ViewMode::All, favorites, read_device_paths().sd_card);
  std::map<std::string, Shown> by_name;
  for (const FileEntry& row : rows) by_name.emplace(row.name, shown(row));
  EXPECT_EQ(by_name.at("Pokemon.gba").system, "Game Boy Advance");
  // Pokemon.gba has a save because Pokemon.sav shares its stem. Tetris.gb has no matching .sav.
  EXPECT_TRUE(by_name.at("Pokemon.gba").has_save);
  EXPECT_TRUE(by_name.at("Pokemon.gba").is_favorite);
  EXPECT_EQ(by_name.at("Tetris.gb").kind, FileKind::RetroRom);
  EXPECT_FALSE(by_name.at("Tetris.gb").has_save);
  // A folder still reports the text after its last dot as its extension, but shows "-" for size.
  EXPECT_EQ(by_name.at("Sub.d").extension, "d");
  EXPECT_EQ(by_name.at("Sub.d").size, "-");
  // The CRLF is shown as "\n" and the final newline is dropped from the preview.
  EXPECT_EQ(by_name.at("notes.md").preview, "one\ntwo");
  EXPECT_EQ(by_name.at("cover.PNG").extension, "png");
  // The row's name differs from the bytes on disk, while its path keeps the original bytes, so
  // opening it reaches the real file.
  EXPECT_EQ(by_name.at("bad\xEF\xBF\xBD name.txt").path, (folder / "bad\xff name.txt").native());
  EXPECT_EQ(by_name.at("..").age, "");
  EXPECT_EQ(by_name.at("..").size, "<UP>");
}

// Age texts are those of the moment of listing, whenever the row is drawn.
TEST(DirectoryListing, AgeTextsAreThoseOfTheListing) {
  // Rows a to e come in name order, one per age band: 3 days 2 hours gives "3d ago" and 5 hours 30
  // minutes gives "5h ago". 10 minutes 20 seconds gives "10m ago", two hours ahead gives "Recent",
  // and 2 seconds gives "Just now".
  test::TempDir dir;
  make_items(dir / "f", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
  const std::time_t now = std::time(nullptr);
  // Each an hour or more from the next change of its text.
  set_modified(dir / "f" / "a.txt", now - 3 * 86400 - 7200);
  set_modified(dir / "f" / "b.txt", now - 5 * 3600 - 1800);
  set_modified(dir / "f" / "c.txt", now - 10 * 60 - 20);
  set_modified(dir / "f" / "d.txt", now + 7200);
  set_modified(dir / "f" / "e.txt", now - 2);
  const std::vector<FileEntry> rows =
      list_directory(dir / "f", ViewMode::All, {}, read_device_paths().sd_card);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].age_label(), "3d ago");
  EXPECT_EQ(rows[2].age_label(), "5h ago");
  EXPECT_EQ(rows[3].age_label(), "10m ago");
  EXPECT_EQ(rows[4].age_label(), "Recent");
  EXPECT_EQ(rows[5].age_label(), "Just now");
}

// A listing is a snapshot: the explorer lists the folder again after a change, and the new rows
// show the change (sizes, ages, previews, new and removed items).
TEST(DirectoryListing, ListingAgainShowsTheChange) {
  test::TempDir dir;
  const fs::path folder = dir / "f";
  make_items(folder, {"keep.txt", "gone.gba"});
  set_modified(folder / "keep.txt", std::time(nullptr) - 2 * 86400 - 3600);
  // Only `relist` is exercised: it fills `state.entries` from `state.current_dir`, and nothing is
  // drawn.
  ExplorerState state{Framebuffer::with_mapping(64, 64, 256, nullptr, 0)};
  state.current_dir = folder;
  relist(state);
  // In the All view files sort by lower-cased name, so gone.gba comes before keep.txt.
  ASSERT_EQ(names_of(state.entries), (Names{"..", "gone.gba", "keep.txt"}));
  EXPECT_EQ(state.entries[2].size_label(), "4 B");
  EXPECT_EQ(state.entries[2].age_label(), "2d ago");
  EXPECT_EQ(state.entries[2].shown_preview(), "data");

  // 3000 'k's plus "\nsecond" is 3007 bytes, shown below as "3 KB". The whole text comes back as
  // the preview.
  test::write_file(folder / "keep.txt", std::string(3000, 'k') + "\nsecond");
  fs::remove(folder / "gone.gba");
  test::write_file(folder / "new.sav", "s");
  relist(state);
  ASSERT_EQ(names_of(state.entries), (Names{"..", "keep.txt", "new.sav"}));
  // The rewrite moved the time to now, so the age reads "Just now". The new one-byte new.sav reads
  // "1 B".
  EXPECT_EQ(state.entries[1].size_label(), "3 KB");
  EXPECT_EQ(state.entries[1].age_label(), "Just now");
  EXPECT_EQ(state.entries[1].shown_preview(), std::string(3000, 'k') + "\nsecond");
  EXPECT_EQ(state.entries[2].size_label(), "1 B");
}

// The sort folds the capitals of plain ASCII names on the fly and lower-cases the others: the order
// is the one of every name lower-cased, with equal names in the file system's order. Marks between
// the capitals and the small letters ("_", "[") and long shared beginnings tell a fold that is
// skipped or wrong.
TEST(DirectoryListing, SortsByTheLowerCasedNames) {
  // The expected order is rebuilt on its own terms: start from the directory order, then
  // stable-sort by rank and the lower-cased name. Names that lower-case alike therefore keep the
  // file system's order.
  test::TempDir dir;
  const Names items = {"a_b.txt",
                       "aXb.txt",
                       "AXB.txt",
                       "[x].txt",
                       "Zebra.txt",
                       "zebra2.txt",
                       "Éclair.txt",
                       "éclair.txt",
                       "eclair.txt",
                       "\xE2\x84\xAA"
                       "a.txt",
                       "KA.txt",
                       "ka.txt",
                       "İstanbul.txt",
                       "istanbul.txt",
                       "Game Title 1 [a].gba",
                       "GAME TITLE 1 _b.gba",
                       "game title 1 Éb.gba",
                       "game title 1.gba",
                       "a",
                       "A",
                       "Folder/",
                       "folder b/",
                       "Ärger/"};
  make_items(dir / "f", items);
  // The order `directory_iterator` gives, which the listing is expected to see as well.
  Names fs_order;
  for (const auto& item : fs::directory_iterator(dir / "f")) {
    fs_order.push_back(item.path().filename());
  }
  for (ViewMode mode : {ViewMode::All, ViewMode::SmartGroup}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::vector<FileEntry> rows =
        list_directory(dir / "f", mode, {}, read_device_paths().sd_card);
    // Each made name is matched to its row once, in file system order, so the stable sort below
    // starts from that order.
    std::vector<const FileEntry*> expected;
    for (const std::string& name : fs_order) {
      for (const FileEntry& row : rows) {
        if (row.name == name) expected.push_back(&row);
      }
    }
    ASSERT_EQ(expected.size(), items.size());
    // The rank is the row's group in the SmartGroup view. In All it is 0 for folders and 1 for
    // files.
    std::stable_sort(expected.begin(), expected.end(), [&](const FileEntry* a, const FileEntry* b) {
      const int rank_a = mode == ViewMode::SmartGroup ? a->group : (a->is_dir ? 0 : 1);
      const int rank_b = mode == ViewMode::SmartGroup ? b->group : (b->is_dir ? 0 : 1);
      if (rank_a != rank_b) return rank_a < rank_b;
      return to_lower_full(a->name) < to_lower_full(b->name);
    });
    // ".." is left out of the sort because it always leads.
    Names want = {".."};
    for (const FileEntry* row : expected) want.push_back(row->name);
    EXPECT_EQ(names_of(rows), want);
  }
}

TEST(DirectoryListing, EqualNamesKeepTheFileSystemOrder) {
  test::TempDir dir;
  // Forty spellings of one name in different letter cases: enough rows that an unstable sort
  // would reorder them.
  Names items = {"b.txt", "x.gba"};
  // Bits 0 to 5 of the variant choose which of the first six letters are upper-cased. The 40
  // variants give 40 distinct names that all lower-case to "readme.txt".
  for (int variant = 0; variant < 40; ++variant) {
    std::string name = "readme.txt";
    for (int bit = 0; bit < 6; ++bit) {
      if (variant & (1 << bit))
        name[static_cast<std::size_t>(bit)] = static_cast<char>(std::toupper(name[bit]));
    }
    items.push_back(name);
  }
  make_items(dir / "f", items);
  Names fs_order;  // the order readdir gives, which the stable sort must keep for equal keys
  for (const auto& item : fs::directory_iterator(dir / "f")) {
    const std::string name = item.path().filename();
    if (name != "b.txt" && name != "x.gba") fs_order.push_back(name);
  }
  for (ViewMode mode : {ViewMode::All, ViewMode::SmartGroup}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // In SmartGroup x.gba's group leads, before b.txt. In All, "b.txt" < every "readme.txt" <
    // "x.gba" by lower-cased name, so x.gba comes last.
    Names names = names_of(list_directory(dir / "f", mode, {}, read_device_paths().sd_card));
    Names expected = {".."};
    if (mode == ViewMode::SmartGroup) expected.push_back("x.gba");
    expected.push_back("b.txt");
    expected.insert(expected.end(), fs_order.begin(), fs_order.end());
    if (mode == ViewMode::All) expected.push_back("x.gba");
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
}  // namespace lumo
