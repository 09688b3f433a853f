/*
 * Tests for file entries. A path is classified into a FileKind by its lower-cased extension, and
 * for some extensions by whether the path text contains "Roms" (case-sensitive). The tests also
 * check the style and group given to each kind, and what FileEntry::from_path reports for folders,
 * links, missing items and names that are not UTF-8. The rest cover the save-file check beside
 * ROMs, the text preview read when a row is first shown, and the age and size labels. Files are
 * created in temporary folders with make_file and then inspected through from_path.
 */
#include "model/file_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Missing parent folders are created first, so cases can name nested paths such as
// "Downloads/any.gba".
void make_file(const fs::path& path, const std::string& contents = "x") {
  fs::create_directories(path.parent_path());
  test::write_file(path, contents);
}

struct KindCase {
  const char* relative_path;  // created under a temp folder whose path has no "Roms" in it
  FileKind kind;
  const char* extension;
  const char* system_label;  // nullptr: none
};

TEST(FileEntryKinds, ClassifiesByExtensionAndRomsPath) {
  // A leading dot alone gives no extension (".bashrc") but "..hidden" gives "hidden", and only the
  // last dot counts ("tar.gz" gives "gz"). Extensions are lower-cased, non-ASCII too ("ÉTÉ" gives
  // "été"). "gb" and "zip" depend on the path: they are RetroRom under "Roms" text, and otherwise
  // Other and Archive.
  const KindCase cases[] = {
      {"GAME.GBA", FileKind::GbaRom, "gba", "Game Boy Advance"},
      {"Downloads/any.gba", FileKind::GbaRom, "gba", "Game Boy Advance"},
      {"mario.smc", FileKind::SnesRom, "smc", "Super Nintendo"},
      {"zelda.fds", FileKind::NesRom, "fds", "Nintendo NES"},
      {"ff7.chd", FileKind::PlayStationImage, "chd", "PlayStation / CD"},
      {"sonic.bin", FileKind::GenesisRom, "bin", "Sega Genesis / MD"},
      {"Roms/GB/tetris.gb", FileKind::RetroRom, "gb", "Retro ROM"},
      {"roms/tetris.gb", FileKind::Other, "gb", nullptr},
      {"Downloads/tetris.gb", FileKind::Other, "gb", nullptr},
      {"MyRomsBackup/a.zip", FileKind::RetroRom, "zip", "Retro ROM"},
      {"Downloads/a.zip", FileKind::Archive, "zip", nullptr},
      {"Downloads/a.ZIP", FileKind::Archive, "zip", nullptr},
      {"archive.tar.gz", FileKind::Archive, "gz", nullptr},
      {"quick.state", FileKind::SaveData, "state", nullptr},
      {"quick.state2", FileKind::SaveData, "state2", nullptr},
      {"quick.state3", FileKind::Other, "state3", nullptr},
      {"notes.md", FileKind::Text, "md", nullptr},
      {"song.FLAC", FileKind::Audio, "flac", nullptr},
      {"clip.webm", FileKind::Video, "webm", nullptr},
      {"cover.jpeg", FileKind::Image, "jpeg", nullptr},
      {"trailing.", FileKind::Other, "", nullptr},
      {".bashrc", FileKind::Other, "", nullptr},
      {"..hidden", FileKind::Other, "hidden", nullptr},
      {"README", FileKind::Other, "", nullptr},
      {"photo.ÉTÉ", FileKind::Other, "été", nullptr},
  };
  test::TempDir dir;
  // "Roms" matches anywhere in the path text, as "MyRomsBackup" shows, so a temporary folder
  // containing it would turn every "gb" and "zip" case into RetroRom. The assertion stops the test
  // instead.
  ASSERT_EQ(dir.path().native().find("Roms"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative_path);
    fs::path path = dir / c.relative_path;
    make_file(path);
    auto entry = FileEntry::from_path(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, c.kind);
    EXPECT_EQ(entry->extension(), c.extension);
    // The group must equal the style's group, so an entry's sort group always follows its kind.
    EXPECT_EQ(entry->group, kind_style(c.kind).group);
    EXPECT_FALSE(entry->is_dir);
    EXPECT_FALSE(entry->is_marked);
    EXPECT_FALSE(entry->is_favorite);
    if (c.system_label) {
      EXPECT_EQ(entry->system_label(), std::string_view(c.system_label));
    } else {
      EXPECT_FALSE(entry->system_label());
    }
  }
}

// classify_file is called directly with extensions that are already lower-case.
TEST(FileEntryKinds, EveryListedExtension) {
  struct {
    FileKind kind;
    std::vector<std::string> extensions;
  } const table[] = {
      {FileKind::GbaRom, {"gba"}},
      {FileKind::SnesRom, {"sfc", "smc"}},
      {FileKind::NesRom, {"nes", "fds"}},
      {FileKind::PlayStationImage, {"iso", "chd", "cue", "pbp"}},
      {FileKind::GenesisRom, {"gen", "smd", "bin"}},
      {FileKind::SaveData, {"sav", "srm", "state", "state1", "state2"}},
      {FileKind::Image, {"png", "jpg", "bmp", "jpeg", "webp"}},
      {FileKind::Audio, {"mp3", "wav", "ogg", "m4a", "aac", "flac"}},
      {FileKind::Video, {"mp4", "mkv", "avi", "mov", "webm"}},
      {FileKind::Archive, {"7z", "gz", "rar", "tar"}},
      {FileKind::Text, {"txt", "cfg", "ini", "log", "xml", "yml", "json", "yaml", "sh", "md"}},
  };
  for (const auto& row : table) {
    for (const auto& ext : row.extensions) {
      SCOPED_TRACE(ext);
      // Listed extensions give the same kind under a "Roms" path and elsewhere: the path matters
      // only for unlisted ones.
      EXPECT_EQ(classify_file(ext, "/card/Roms/x"), row.kind);
      EXPECT_EQ(classify_file(ext, "/card/Downloads/x"), row.kind);
    }
  }
  for (std::string ext : {"gb", "gbc", "z64", "n64", "nds", "zip"}) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(classify_file(ext, "/mnt/SDCARD/Roms/N64/x"), FileKind::RetroRom);
    // "ROMS" in upper case does not count, so "zip" falls back to Archive and the rest to Other.
    EXPECT_EQ(classify_file(ext, "/mnt/SDCARD/ROMS/x"),
              ext == "zip" ? FileKind::Archive : FileKind::Other);
  }
  EXPECT_EQ(classify_file("GBA", "/x"), FileKind::Other);  // the list is matched in lower case only
}

// Spot checks of kind_style fields. Audio and Video share a group, and Text's group sorts before
// Archive's.
TEST(FileEntryKinds, StylesAndGroups) {
  EXPECT_EQ(kind_style(FileKind::FavoritesHub).badge, "★ HUB");
  EXPECT_EQ(kind_style(FileKind::Folder).detail_label, "FOLDER DIRECTORY");
  EXPECT_EQ(kind_style(FileKind::Other).colour, 0xFF64748Bu);
  EXPECT_EQ(kind_style(FileKind::Audio).group, kind_style(FileKind::Video).group);
  EXPECT_LT(kind_style(FileKind::Text).group, kind_style(FileKind::Archive).group);
  EXPECT_EQ(kind_style(FileKind::SaveData).badge, "SAV");
}

// A folder named "pack.zip" still reports "zip" as its extension, but its kind is Folder, its size
// 0 with the label "-", its group 0, and it has no preview.
TEST(FileEntry, FolderIgnoresItsExtension) {
  test::TempDir dir;
  fs::create_directories(dir / "pack.zip");
  auto entry = FileEntry::from_path(dir / "pack.zip");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->is_dir);
  EXPECT_EQ(entry->kind, FileKind::Folder);
  EXPECT_EQ(entry->extension(), "zip");
  EXPECT_EQ(entry->size, 0u);
  EXPECT_EQ(entry->size_label(), "-");
  EXPECT_EQ(entry->group, 0);
  EXPECT_FALSE(entry->shown_preview());
}

TEST(FileEntry, MissingItemsAndPathsWithoutName) {
  test::TempDir dir;
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(FileEntry::from_path(dir / "missing.txt"));
  EXPECT_FALSE(FileEntry::from_path(dir / "dangling"));
  // "/" and "sub/.." have no final name, so from_path gives nothing for them, as it does for
  // missing and dangling paths.
  EXPECT_FALSE(FileEntry::from_path("/"));
  EXPECT_FALSE(FileEntry::from_path(dir / "sub" / ".."));

  // Links are followed; the path stays as given.
  make_file(dir / "real.gba", "12345");
  fs::create_symlink(dir / "real.gba", dir / "link.gba");
  fs::create_directory_symlink(dir / "sub", dir / "linkdir");
  auto file = FileEntry::from_path(dir / "link.gba");
  ASSERT_TRUE(file);
  // The size of 5 is the target's, showing that from_path follows the link while keeping the link
  // path as given.
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->path(), dir / "link.gba");
  auto folder = FileEntry::from_path(dir / "linkdir");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);

  // A trailing separator still names the item.
  auto trailing = FileEntry::from_path(dir.path().native() + "/sub/");
  // With a trailing separator, the name is still taken as "sub".
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->name, "sub");
}

TEST(FileEntry, NameBytesThatAreNotUtf8AreReplaced) {
  test::TempDir dir;
  fs::path path = dir.path() / std::string(
                                   "bad\xff"
                                   "name.txt");
  make_file(path, "hello");
  auto entry = FileEntry::from_path(path);
  ASSERT_TRUE(entry);
  // The 0xFF byte in the name is shown as the UTF-8 replacement character.
  EXPECT_EQ(entry->name, "bad\xEF\xBF\xBDname.txt");
  // The path keeps the raw bytes, so the file can still be reached; the kind comes from "txt".
  EXPECT_EQ(entry->path().native(), path.native());
  EXPECT_EQ(entry->kind, FileKind::Text);
}

// The save must have the ROM's exact stem with a lower-case "sav" extension. "Pokemon.GBA" still
// finds "Pokemon.sav", but "Pokemon.SAV", "pokemon.sav" and ".srm" files do not count.
TEST(FileEntry, SaveFileBesideRom) {
  struct {
    const char* rom;
    std::vector<std::string> siblings;
    bool has_save;
  } const cases[] = {
      {"Pokemon.gba", {"Pokemon.sav"}, true},  {"Pokemon.gba", {"Pokemon.srm"}, false},
      {"Pokemon.GBA", {"Pokemon.sav"}, true},  {"Pokemon.GBA", {"Pokemon.SAV"}, false},
      {"Pokemon.gba", {"pokemon.sav"}, false}, {"Pokemon.gba", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rom);
    test::TempDir dir;
    make_file(dir / c.rom);
    for (const auto& sibling : c.siblings) make_file(dir / sibling);
    auto entry = FileEntry::from_path(dir / c.rom);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->has_save, c.has_save);
  }
  // Any kind of item counts as the save, and non-ROM kinds never look.
  test::TempDir dir;
  make_file(dir / "game.sfc");
  // A folder named "game.sav" counts as the save for "game.sfc".
  fs::create_directories(dir / "game.sav");
  EXPECT_TRUE(FileEntry::from_path(dir / "game.sfc")->has_save);
  make_file(dir / "game.txt");
  // "game.txt" is Text, so it reports no save even if one exists.
  EXPECT_FALSE(FileEntry::from_path(dir / "game.txt")->has_save);

  // Only the last extension is replaced with "sav", and "sav" is appended when there is none. Dots
  // in folder names are ignored, and ".hidden" counts as having no extension.
  EXPECT_EQ(with_save_extension("/a/b/Pokemon.GBA"), fs::path("/a/b/Pokemon.sav"));
  EXPECT_EQ(with_save_extension("/a/b/noext"), fs::path("/a/b/noext.sav"));
  EXPECT_EQ(with_save_extension("/a/b.c/x.tar.gz"), fs::path("/a/b.c/x.tar.sav"));
  EXPECT_EQ(with_save_extension(".hidden"), fs::path(".hidden.sav"));
}

// CRLF becomes LF, the final line end is dropped, at most eight lines are kept, and only the CR
// directly before an LF is dropped. Invalid UTF-8 gives no preview at all.
TEST(FileEntry, TextPreview) {
  struct {
    const char* name;
    std::string text;
    std::optional<std::string> preview;
  } const cases[] = {
      {"crlf", "one\r\ntwo\r\n", "one\ntwo"},
      {"no final line end", "a\nb", "a\nb"},
      {"empty", "", ""},
      {"blank lines kept", "\n\nx\n", "\n\nx"},
      {"only one cr dropped", "a\r\r\nb", "a\r\nb"},
      {"twenty lines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n",
       "1\n2\n3\n4\n5\n6\n7\n8"},
      {"invalid utf-8", "ok\n\xC3\x28\n", std::nullopt},
      {"vietnamese", "Xin chào\nthế giới\n", "Xin chào\nthế giới"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pure function and the preview through a listed entry must agree for every case.
    EXPECT_EQ(preview_of_text(c.text), c.preview);
    test::TempDir dir;
    make_file(dir / "f.txt", c.text);
    auto entry = FileEntry::from_path(dir / "f.txt");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->shown_preview(), c.preview);
  }
}

TEST(FileEntry, PreviewIsReadWhenFirstShownAndKept) {
  test::TempDir dir;
  make_file(dir / "notes.md", "listed\n");
  auto entry = FileEntry::from_path(dir / "notes.md");
  ASSERT_TRUE(entry);
  // Listing read nothing: what the file holds when the row is first shown is what it previews.
  make_file(dir / "notes.md", "shown\nlater\n");
  // The first call reads the file as it is now, not as it was when listed, and keeps the result.
  EXPECT_EQ(entry->shown_preview(), "shown\nlater");
  make_file(dir / "notes.md", "changed again\n");
  // Later calls return the kept text even after the file changes.
  EXPECT_EQ(entry->shown_preview(), "shown\nlater");
  // A copy taken before it was shown reads on its own; one removed meanwhile has no preview.
  auto unread = FileEntry::from_path(dir / "notes.md");
  ASSERT_TRUE(unread);
  // The copy is taken before any read, so it reads for itself; the file is gone by then, so there
  // is no preview.
  const FileEntry copy = *unread;
  fs::remove(dir / "notes.md");
  EXPECT_FALSE(copy.shown_preview());
}

TEST(FileEntry, PreviewOnlyUpToTwoMebibytes) {
  test::TempDir dir;
  std::string at_limit(kPreviewLimitBytes, 'a');
  // The first line is "L", so the start of the preview can be checked; the rest is one long line
  // of 'a'.
  at_limit[0] = 'L';
  at_limit[1] = '\n';
  make_file(dir / "limit.log", at_limit);
  make_file(dir / "over.log", at_limit + "b");
  auto limit = FileEntry::from_path(dir / "limit.log");
  auto over = FileEntry::from_path(dir / "over.log");
  ASSERT_TRUE(limit && over);
  ASSERT_TRUE(limit->shown_preview());
  EXPECT_TRUE(limit->shown_preview()->starts_with("L\naaa"));
  // One byte over kPreviewLimitBytes is enough to give no preview.
  EXPECT_FALSE(over->shown_preview());
  EXPECT_EQ(limit->size_label(), "2.0 MB");

  // Non-text kinds never get a preview.
  make_file(dir / "x.png", "text\n");
  // A .png holding text still gets no preview, because the kind decides.
  EXPECT_FALSE(FileEntry::from_path(dir / "x.png")->shown_preview());
}

TEST(FileEntry, AgeLabels) {
  // A fixed "now" makes the labels independent of the real clock.
  const auto now = system_clock::time_point(seconds(1'800'000'000));
  struct {
    long long seconds_ago;
    const char* label;
  } const cases[] = {
      {0, "Just now"},  {59, "Just now"},   {60, "1m ago"},    {3599, "59m ago"},
      {3600, "1h ago"}, {86399, "23h ago"}, {86400, "1d ago"}, {86400 * 400 + 5, "400d ago"},
      {-1, "Recent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds_ago);
    // Labels are floored by unit: 3599 s gives "59m ago" and 86399 s gives "23h ago", while any
    // negative age gives "Recent".
    EXPECT_EQ(age_label(now - seconds(c.seconds_ago), now), c.label);
  }
  // 59.999 s is still under a minute, so "Just now", with no rounding up.
  EXPECT_EQ(age_label(now - std::chrono::milliseconds(59'999), now), "Just now");
  // Even 1 ms in the future gives "Recent".
  EXPECT_EQ(age_label(now + std::chrono::milliseconds(1), now), "Recent");
  EXPECT_EQ(age_label(std::nullopt, now), "Unknown");

  // The real clock and modification times.
  test::TempDir dir;
  make_file(dir / "old.txt");
  make_file(dir / "future.txt");
  const auto real_now = system_clock::to_time_t(system_clock::now());
  // 7300 s is 2 h 1 m 40 s, which floors to "2h ago" and leaves margin for the time the test
  // takes. Both access and modification times are set.
  const timespec old_times[2] = {{real_now - 7300, 0}, {real_now - 7300, 0}};
  const timespec future_times[2] = {{real_now + 3600, 0}, {real_now + 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "old.txt").c_str(), old_times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "future.txt").c_str(), future_times, 0), 0);
  EXPECT_EQ(FileEntry::from_path(dir / "old.txt")->age_label(), "2h ago");
  EXPECT_EQ(FileEntry::from_path(dir / "future.txt")->age_label(), "Recent");
}

// 0 gives "-". Below 1024 the count is shown in bytes. KB values are whole numbers rounded half to
// even. MB and GB get one decimal, and GB is the largest unit.
TEST(FormatSize, UnitsAndRounding) {
  struct {
    std::uint64_t bytes;
    const char* text;
  } const cases[] = {
      {0, "-"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},  // 1.5 rounds to even
      {2560, "2 KB"},  // 2.5 rounds to even
      {3584, "4 KB"},  // 3.5 rounds to even
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1048576 + 52429, "1.1 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {1073741824ull * 1024 * 1024, "1048576.0 GB"},
      {18446744073709551615ull, "17179869184.0 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The unit is chosen from the raw byte count before rounding. So 1048575 bytes still shows
    // "1024 KB", and 1073741823 bytes shows "1024.0 MB".
    EXPECT_EQ(format_size(c.bytes), c.text);
  }
  // 1.25 MB and 1.75 MB are exact in binary: ties go to the even digit.
  EXPECT_EQ(format_size(1048576 + 262144), "1.2 MB");
  EXPECT_EQ(format_size(1048576 + 786432), "1.8 MB");
}

}  // namespace
}  // namespace lumo
