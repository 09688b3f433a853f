/*
 * Tests the save backup: is_save_file_name decides which names count as saves, collect_save_files
 * gathers them, and backup_saves packs them with a tar program into Backups on the card. The
 * archive name comes from the seconds value in BackupOptions. Errors are checked for a card
 * without saves, a tar that fails or cannot run, and FaultyDisk failures at flush, close and
 * rename, each of which must leave an earlier archive of the same name untouched and no temporary
 * file behind.
 */
#include "ops/save_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "file_tree.h"
#include "fs/disk.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

TEST(SaveNames, ExtensionRule) {
  // The cases set the rule: .sav, .srm and .state with any suffix, in any case, count as saves
  // ("GAME.STATEAUTO" and "game.State2" are saves, "game.state.auto" is not). A name that is only
  // the extension, like ".sav", is not a save, but "._game.sav" is.
  const std::pair<const char*, bool> cases[] = {
      {"game.sav", true},         {"game.SAV", true},       {"game.Srm", true},
      {"game.State2", true},      {"game.state", true},     {"._game.sav", true},
      {"game.sav.bak", false},    {"game.st", false},       {".sav", false},
      {"game.state.auto", false}, {"game.stat", false},     {"sav", false},
      {"game.\xff\xfe", false},   {"GAME.STATEAUTO", true},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_save_file_name(name), expected) << name;
}

class Backup : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path card = dir / "card";

  // With the default seconds the archive is named saves_backup_1700000000.tar.gz; the last field
  // is the tar program to run.
  BackupOptions options(std::uint64_t seconds = 1700000000) const { return {card, seconds, "tar"}; }
  std::vector<std::string> archive_members(const fs::path& archive) const {
    // The listing is sorted because archive order is not part of what is tested.
    test::CommandOutput listed = test::run_command({"tar", "-tzf", archive.native()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Backup, CollectsSavesDepthFirstThroughLinksWithoutLooping) {
  // "loop" points back at Roms, so a walk that followed it without a guard would never end; the
  // folder named folder.sav must not be taken as a save.
  test::build_tree(card, {{"Roms/GBA/a.sav", "1"},
                          {"Roms/GBA/a.gba", "rom"},
                          {"Roms/SFC/deep/b.srm", "2"},
                          {"Roms/SFC/loop", "-> .."},
                          {"Roms/folder.sav/", ""}});
  std::vector<fs::path> saves;
  collect_save_files(card / "Roms", saves);
  std::sort(saves.begin(), saves.end());
  EXPECT_EQ(saves, (std::vector<fs::path>{card / "Roms/GBA/a.sav", card / "Roms/SFC/deep/b.srm"}));
}

TEST_F(Backup, ArchiveHoldsEverySaveOfBothFolders) {
  test::build_tree(card, {{"Roms/GBA/a.sav", "1"},
                          {"Roms/GBA/a.gba", "rom"},
                          {"RetroArch/.retroarch/saves/b.srm", "2"},
                          {"RetroArch/.retroarch/saves/c.state1", "3"}});
  // Saves come from both Roms and RetroArch/.retroarch/saves, and the .state1 file counts.
  Result<BackupDone> done = backup_saves(options());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->saves, 3u);
  EXPECT_EQ(done->archive_name, "saves_backup_1700000000.tar.gz");
  std::vector<std::string> expected;
  for (const char* rel : {"Roms/GBA/a.sav", "RetroArch/.retroarch/saves/b.srm",
                          "RetroArch/.retroarch/saves/c.state1"}) {
    expected.push_back((card / rel).relative_path().native());  // tar drops the leading "/"
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(archive_members(card / "Backups" / done->archive_name), expected);
}

TEST_F(Backup, NoSavesIsAnErrorAndNoArchive) {
  test::build_tree(card, {{"Roms/GBA/a.gba", "rom"}});
  Result<BackupDone> done = backup_saves(options());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "No game save files (.sav, .srm) found on SD card");
  // Backups is created even when there is nothing to back up, and it stays empty.
  EXPECT_TRUE(fs::is_empty(card / "Backups"));
}

TEST_F(Backup, ToolErrorsKeepAnEarlierArchiveOfTheSameName) {
  test::build_tree(card, {{"Roms/a.sav", "1"}, {"Backups/saves_backup_5.tar.gz", "earlier"}});
  // A tar that writes half an archive (to its standard output, where the archive goes) and fails.
  const fs::path broken = dir / "broken-tar";
  // The fake tar writes "half" to its standard output and the message to stderr, then exits 2; the
  // error carries stderr as it was, trailing newline included.
  test::write_file(broken, "#!/bin/sh\necho half\necho 'disk trouble' >&2\nexit 2\n");
  fs::permissions(broken, fs::perms(0755));
  BackupOptions failing = options(5);
  failing.tar_program = broken.native();
  Result<BackupDone> done = backup_saves(failing);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Tar backup failed: disk trouble\n");
  EXPECT_EQ(
      test::read_tree(card / "Backups"),
      (std::map<std::string, std::string>{{"saves_backup_5.tar.gz", test::plain_file("earlier")}}));

  failing.tar_program = (dir / "no-such-tar").native();
  done = backup_saves(failing);
  ASSERT_FALSE(done);
  // A tar that cannot be started gives a distinct message.
  EXPECT_TRUE(done.error().message.starts_with("Could not execute tar: ")) << done.error().message;
}

TEST_F(Backup, RelativeRootGivesRelativePaths) {
  test::build_tree(card, {{"Roms/a.sav", "1"}});
  const fs::path old = fs::current_path();
  fs::current_path(card);
  // With "." as the root, members keep their "./" prefix rather than becoming absolute.
  Result<BackupDone> done = backup_saves({".", 7, "tar"});
  fs::current_path(old);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(archive_members(card / "Backups" / done->archive_name),
            std::vector<std::string>{"./Roms/a.sav"});
}

// The archive reaches the card before it takes its name: a failed flush, close or rename ends the
// backup with an error, keeps an earlier archive of that name, and leaves no temporary file.
TEST_F(Backup, AFailedFlushOrRenameKeepsTheEarlierArchiveAndLeavesNoTemporary) {
  test::build_tree(card, {{"Roms/a.sav", "1"}, {"Backups/saves_backup_5.tar.gz", "earlier"}});
  for (const DiskOp op : {DiskOp::Fsync, DiskOp::Close, DiskOp::Rename}) {
    for (const int err : {EIO, ENOSPC}) {
      SCOPED_TRACE(::testing::Message() << "op " << int(op) << " errno " << err);
      FaultyDisk disk;
      // Each run fails one operation with one errno, and the earlier archive of the same name must
      // come through unchanged.
      disk.fail(op, err);
      BackupOptions faulty = options(5);
      faulty.disk = &disk;
      const Result<BackupDone> done = backup_saves(faulty);
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().message.starts_with("Tar backup failed: ")) << done.error().message;
      EXPECT_EQ(test::read_tree(card / "Backups"),
                (std::map<std::string, std::string>{
                    {"saves_backup_5.tar.gz", test::plain_file("earlier")}}));
    }
  }
  // Without a fault the archive is flushed before it is named.
  FaultyDisk counting;
  BackupOptions counted = options(6);
  counted.disk = &counting;
  ASSERT_TRUE(backup_saves(counted));
  EXPECT_GE(counting.calls(DiskOp::Fsync), 1u);
  // A clean run flushes at least once and renames exactly once, putting the finished archive under
  // its final name.
  EXPECT_EQ(counting.calls(DiskOp::Rename), 1u);
}

}  // namespace
}  // namespace lumo
