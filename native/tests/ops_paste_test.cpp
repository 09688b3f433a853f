/*
 * Tests paste_paths in Copy and Cut modes, along with copy_name_for and copy_dir_recursive.
 * Results are read from the PasteOutcome counters (pasted, failed, skipped), its refused path and
 * its first_error text. The fixture makes empty from and to folders and points the context at a
 * FaultyDisk that can cap written bytes; switching to the CrossDeviceDisk makes renames by name
 * fail, so a cut must copy and then remove. The fault test counts each disk operation in a clean
 * run, then fails every call in turn and checks that no file is left half written.
 */
#include "ops/paste.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "file_tree.h"
#include "fs/disk.h"
#include "fs/replace_beside.h"
#include "ops/copy_tree.h"
#include "ops/file_copy.h"
#include "support/cross_device_disk.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::build_tree;
using test::read_tree;

// Entries ending in "/" make folders, so "Game/empty/" gives an empty folder that a copy must
// keep.
const test::TreeSpec kGameTree = {
    {"Game/", ""},
    {"Game/rom.gba", "ROMDATA"},
    {"Game/saves/slot1.sav", "SAVE-1"},
    {"Game/empty/", ""},
};

class Paste : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path from = dir / "from";
  fs::path to = dir / "to";
  FaultyDisk disk;
  test::CrossDeviceDisk across;  // item moves by name fail with EXDEV
  // Default-constructed here; SetUp points it at disk once the fixture's members exist.
  OpContext context;

  void SetUp() override {
    fs::create_directories(from);
    fs::create_directories(to);
    context.disk = &disk;
  }
  PasteOutcome paste(const std::vector<fs::path>& paths, ClipboardMode mode,
                     const fs::path& folder) {
    return paste_paths(paths, mode, folder, context);
  }
  // Files whose names mark them as unfinished copies.
  static bool has_partial_files(const fs::path& root) {
    // A folder is walked recursively; by the standard library's default, links to folders are not
    // followed.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (parse_temporary_name(item.path().filename().native())) return true;
    }
    return false;
  }
};

TEST_F(Paste, CopyNamesFollowStemAndLastExtension) {
  // Only the last extension is split off, so "archive.tar.gz" becomes "archive.tar_copy.gz"; as in
  // std::filesystem, a name that starts with a dot and has no other dot is all stem.
  const std::pair<const char*, const char*> cases[] = {
      {"game.gba", "game_copy.gba"},
      {"README", "README_copy"},
      {"archive.tar.gz", "archive.tar_copy.gz"},
      {".hidden", ".hidden_copy"},
  };
  for (const auto& [name, expected] : cases) {
    // The result is a bare name, so it is compared with a path that has no folder part.
    EXPECT_EQ(copy_name_for(fs::path("/x") / name), fs::path(expected)) << name;
  }
}

TEST_F(Paste, CopiesFilesAndFoldersWithTheirModes) {
  build_tree(from, kGameTree);
  build_tree(from, {{"notes.txt", "hello"}});
  // The file gets a mode other than the default so the tree comparison has a mode to check.
  fs::permissions(from / "notes.txt", fs::perms(0640));
  const PasteOutcome outcome = paste({from / "Game", from / "notes.txt"}, ClipboardMode::Copy, to);
  // Each top-level item counts once, so a whole folder adds 1 however many files it holds.
  EXPECT_EQ(outcome.pasted, 2u);
  EXPECT_EQ(read_tree(to), read_tree(from));
}

TEST_F(Paste, CopyIntoItsOwnFolderWritesTheCopyNameAndReplacesItNextTime) {
  build_tree(from, {{"game.gba", "v1"}});
  EXPECT_EQ(paste({from / "game.gba"}, ClipboardMode::Copy, from).pasted, 1u);
  EXPECT_EQ(test::read_file(from / "game_copy.gba"), "v1");
  test::write_file(from / "game.gba", "version two");
  // The second paste replaces game_copy.gba with the new contents instead of picking another name.
  EXPECT_EQ(paste({from / "game.gba"}, ClipboardMode::Copy, from).pasted, 1u);
  EXPECT_EQ(test::read_file(from / "game_copy.gba"), "version two");
  EXPECT_FALSE(has_partial_files(from));
}

TEST_F(Paste, CopyOverAnExistingFileReplacesItWhole) {
  build_tree(from, {{"a.sav", "new contents"}});
  build_tree(to, {{"a.sav", "old"}});
  EXPECT_EQ(paste({from / "a.sav"}, ClipboardMode::Copy, to).pasted, 1u);
  EXPECT_EQ(test::read_file(to / "a.sav"), "new contents");
}

TEST_F(Paste, FullCardHalfWayThroughAReplacementKeepsTheOldFile) {
  build_tree(from, {{"a.sav", std::string(100000, 'n')}});
  build_tree(to, {{"a.sav", "old good save"}});
  // Half the file's size as a write limit makes the replacement fail half way; the old file must
  // survive unchanged.
  disk.limit_written_bytes(50000);
  const PasteOutcome outcome = paste({from / "a.sav"}, ClipboardMode::Copy, to);
  EXPECT_EQ(outcome.pasted, 0u);
  EXPECT_EQ(outcome.failed, 1u);
  ASSERT_TRUE(outcome.first_error);
  // The error text is the system message for ENOSPC.
  EXPECT_NE(outcome.first_error->find("No space left"), std::string::npos);
  EXPECT_EQ(read_tree(to),
            (std::map<std::string, std::string>{{"a.sav", test::plain_file("old good save")}}));
}

TEST_F(Paste, FailedFolderCopyLeavesNothingItCreatedAndKeepsWhatWasThere) {
  build_tree(from, kGameTree);
  build_tree(from, {{"Game/big.bin", std::string(300000, 'b')}});
  build_tree(to, {{"Game/mine.txt", "was here"}});
  disk.limit_written_bytes(100);  // fails on the first file bigger than that
  const PasteOutcome outcome = paste({from / "Game"}, ClipboardMode::Copy, to);
  EXPECT_EQ(outcome.failed, 1u);
  // Game existed before, so it stays with mine.txt, while everything the failed copy made inside
  // it is gone.
  EXPECT_EQ(read_tree(to), (std::map<std::string, std::string>{
                               {"Game", "dir"}, {"Game/mine.txt", test::plain_file("was here")}}));
}

TEST_F(Paste, CutIntoTheSameFolderLeavesTheItemAndCountsIt) {
  build_tree(from, {{"a.gba", "x"}});
  const auto before = read_tree(from);
  // Cutting into the item's own folder changes nothing, yet it counts as pasted.
  EXPECT_EQ(paste({from / "a.gba"}, ClipboardMode::Cut, from).pasted, 1u);
  EXPECT_EQ(read_tree(from), before);
}

TEST_F(Paste, CutAcrossFileSystemsMovesTheTreeAndKeepsLinksAsLinks) {
  build_tree(dir / "outside", {{"precious.txt", "not on the card"}});
  build_tree(from, kGameTree);
  // A "-> target" entry makes a link, and this one points outside the copied tree; a cut must move
  // the link itself and leave the outside file alone.
  build_tree(from, {{"Game/out", "-> " + (dir / "outside").native()}});
  const auto original = read_tree(from / "Game");
  context.disk = &across;
  const PasteOutcome outcome = paste({from / "Game"}, ClipboardMode::Cut, to);
  EXPECT_EQ(outcome.pasted, 1u);
  EXPECT_FALSE(fs::exists(from / "Game"));
  EXPECT_EQ(read_tree(to / "Game"), original);
  EXPECT_EQ(test::read_file(dir / "outside" / "precious.txt"), "not on the card");
}

TEST_F(Paste, CutAcrossFileSystemsThatRunsOutOfSpaceKeepsTheSourceWhole) {
  build_tree(from, kGameTree);
  build_tree(from, {{"Game/big.bin", std::string(1 << 20, 'b')}, {"single.sav", "abcdef"}});
  build_tree(to, {{"Game/mine.txt", "was here"}, {"single.sav", "older save"}});
  const auto source_before = read_tree(from);
  const auto destination_before = read_tree(to);
  context.disk = &across;
  // The limit is half of big.bin, so the folder's copy fails inside that file.
  across.limit_written_bytes((1 << 20) / 2);
  const PasteOutcome outcome = paste({from / "Game", from / "single.sav"}, ClipboardMode::Cut, to);
  // The folder fails half way through big.bin; single.sav then meets a card with no room at all.
  EXPECT_EQ(outcome.pasted, 0u);
  EXPECT_EQ(outcome.failed, 2u);
  EXPECT_EQ(read_tree(from), source_before);
  // The destination keeps its older single.sav and mine.txt, so nothing was replaced or left
  // behind.
  EXPECT_EQ(read_tree(to), destination_before);
  EXPECT_FALSE(has_partial_files(to));
}

TEST_F(Paste, CutOfALinkAcrossFileSystemsMovesTheLinkNotItsTarget) {
  build_tree(dir / "outside", {{"f.txt", "target"}});
  build_tree(from, {{"link", "-> " + (dir / "outside").native()}});
  context.disk = &across;
  EXPECT_EQ(paste({from / "link"}, ClipboardMode::Cut, to).pasted, 1u);
  EXPECT_TRUE(fs::is_symlink(to / "link"));
  // symlink_status checks the link itself; exists() would follow it to the target, which must
  // still be there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(from / "link")));
  EXPECT_EQ(test::read_file(dir / "outside" / "f.txt"), "target");
}

TEST_F(Paste, CutToARealSecondFileSystem) {
  // Two different st_dev values mean /dev/shm is a different file system from the temp folder; if
  // it is missing or the same device, the test is skipped.
  struct stat here {
  }, shm{};
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id keeps concurrent runs from sharing a folder.
  const fs::path other = fs::path("/dev/shm") / ("lumo-paste-" + std::to_string(::getpid()));
  fs::create_directories(other);
  build_tree(from, kGameTree);
  const auto original = read_tree(from / "Game");
  const PasteOutcome outcome = paste({from / "Game"}, ClipboardMode::Cut, other);
  // The moved tree is read before the folder is removed, so the checks can still use it.
  const auto moved = read_tree(other / "Game");
  fs::remove_all(other);
  EXPECT_EQ(outcome.pasted, 1u);
  EXPECT_FALSE(fs::exists(from / "Game"));
  EXPECT_EQ(moved, original);
}

TEST_F(Paste, FolderIntoItselfOrItsSubFolderIsRefusedWithoutChange) {
  build_tree(from, kGameTree);
  const auto before = read_tree(from);
  for (ClipboardMode mode : {ClipboardMode::Copy, ClipboardMode::Cut}) {
    // Pasting into the folder itself and into one of its subfolders are both refused, in both
    // modes, and refused names the source folder.
    for (const fs::path& folder : {from / "Game", from / "Game" / "saves"}) {
      const PasteOutcome outcome = paste({from / "Game"}, mode, folder);
      ASSERT_TRUE(outcome.refused) << folder;
      EXPECT_EQ(*outcome.refused, from / "Game");
      EXPECT_EQ(outcome.pasted, 0u);
    }
  }
  // Reached through a link, the destination is still inside.
  fs::create_directory_symlink(from / "Game" / "saves", dir / "alias");
  EXPECT_TRUE(paste({from / "Game"}, ClipboardMode::Copy, dir / "alias").refused);
  EXPECT_EQ(read_tree(from), before);
  // Its own parent is not inside it: that is the copy-name case.
  EXPECT_FALSE(paste({from / "Game"}, ClipboardMode::Copy, from).refused);
  // The copy-name case writes Game_copy with its subfolders intact.
  EXPECT_TRUE(fs::is_directory(from / "Game_copy" / "saves"));
}

TEST_F(Paste, CutOfALinkToAFolderHoldingTheDestinationMovesTheLink) {
  build_tree(from, kGameTree);
  fs::create_directory_symlink(from / "Game", dir / "shortcut");
  // A cut of a link moves the link by name, so a destination inside the folder it points at is not
  // refused.
  const PasteOutcome outcome =
      paste({dir / "shortcut"}, ClipboardMode::Cut, from / "Game" / "saves");
  EXPECT_FALSE(outcome.refused);
  EXPECT_EQ(outcome.pasted, 1u);
  EXPECT_FALSE(fs::is_symlink(dir / "shortcut"));
  ASSERT_TRUE(fs::is_symlink(from / "Game" / "saves" / "shortcut"));
  // The moved link keeps its absolute target, so it still resolves after the move.
  EXPECT_EQ(fs::read_symlink(from / "Game" / "saves" / "shortcut"), from / "Game");
  EXPECT_EQ(test::read_file(from / "Game" / "rom.gba"), "ROMDATA");

  // A copy follows the link, so it would copy the folder into itself: refused.
  fs::create_directory_symlink(from / "Game", dir / "second");
  const PasteOutcome copied = paste({dir / "second"}, ClipboardMode::Copy, from / "Game" / "saves");
  ASSERT_TRUE(copied.refused);
  EXPECT_EQ(copied.pasted, 0u);
  EXPECT_TRUE(fs::is_symlink(dir / "second"));
  EXPECT_FALSE(fs::exists(from / "Game" / "saves" / "second"));
}

TEST_F(Paste, MissingSourcesAreSkippedAndNotCounted) {
  build_tree(from, {{"a.sav", "a"}});
  const PasteOutcome outcome =
      paste({from / "gone.sav", from / "a.sav", fs::path("/")}, ClipboardMode::Copy, to);
  EXPECT_EQ(outcome.pasted, 1u);
  EXPECT_EQ(outcome.skipped, 2u);
}

TEST_F(Paste, FolderCopyFollowsFileLinksAndFailsOnAFolderLink) {
  build_tree(from, {{"Set/real.txt", "data"}, {"Set/alias.txt", "-> real.txt"}});
  // A default context, without the fault-injecting disk.
  OpContext plain;
  ASSERT_TRUE(copy_dir_recursive(from / "Set", to / "Set", plain));
  // Inside a folder copy, a link to a file becomes a plain file holding the target's data.
  EXPECT_EQ(test::read_file(to / "Set" / "alias.txt"), "data");
  EXPECT_FALSE(fs::is_symlink(to / "Set" / "alias.txt"));

  // "back" points to Loop itself; a link to a folder makes the copy fail rather than recurse.
  build_tree(from, {{"Loop/inner/", ""}, {"Loop/back", "-> .."}});
  EXPECT_FALSE(copy_dir_recursive(from / "Loop", to / "Loop", plain));
}

// A paste that meets a fault at any write, flush, close, rename or folder creation: every old
// file stays byte for byte, every name holds a whole file, nothing temporary is left, and the
// failure is told. For a cut, the source stays whole too.
TEST_F(Paste, AFaultAtAnyStepLeavesOldFilesWholeAndNoPartialFile) {
  const test::TreeSpec source = {{"Game/rom.gba", std::string(90'000, 'g')},
                                 {"Game/saves/slot1.sav", "SAVE-1"},
                                 {"Game/link", "-> rom.gba"},
                                 {"top.sav", "new save"}};
  // These old contents must come through any failed run byte for byte.
  const test::TreeSpec existing = {{"Game/saves/slot1.sav", "OLD-SAVE"}, {"top.sav", "old save"}};
  for (const ClipboardMode mode : {ClipboardMode::Copy, ClipboardMode::Cut}) {
    const auto run = [&](test::CrossDeviceDisk& with) {
      fs::remove_all(from);
      fs::remove_all(to);
      build_tree(from, source);
      build_tree(to, existing);
      // A cut goes across file systems: every item's rename fails and the copy runs.
      OpContext faulty{&with};
      return paste_paths({from / "Game", from / "top.sav"}, mode, to, faulty);
    };
    test::CrossDeviceDisk counting;
    // The fault-free run counts each operation's calls and gives the fully copied destination used
    // as the reference below.
    ASSERT_EQ(run(counting).pasted, 2u);
    const auto copied = read_tree(to);
    // The source is rebuilt in a separate folder because a cut run removes from.
    const auto source_tree = [&] {
      fs::remove_all(dir / "reference");
      build_tree(dir / "reference", source);
      return read_tree(dir / "reference");
    }();
    for (const DiskOp op :
         {DiskOp::Write, DiskOp::Fsync, DiskOp::Close, DiskOp::Rename, DiskOp::Mkdir}) {
      for (std::uint64_t nth = 1; nth <= counting.calls(op); ++nth) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << int(mode) << " op " << int(op) << " call " << nth);
        test::CrossDeviceDisk faulty;
        faulty.fail(op, ENOSPC, nth);
        const PasteOutcome outcome = run(faulty);
        EXPECT_FALSE(has_partial_files(to));
        // Each name in the destination holds what it held before or the whole copy.
        const auto before = [&] {
          fs::remove_all(dir / "before");
          build_tree(dir / "before", existing);
          return read_tree(dir / "before");
        }();
        for (const auto& [name, value] : read_tree(to)) {
          const auto old = before.find(name);
          const bool whole =
              copied.at(name) == value || (old != before.end() && old->second == value);
          EXPECT_TRUE(whole) << name;
        }
        // first_error is checked only when some item failed.
        if (outcome.failed > 0) {
          ASSERT_TRUE(outcome.first_error);
          EXPECT_NE(outcome.first_error->find("No space left"), std::string::npos)
              << *outcome.first_error;
        }
        // A cut removes a source only once its copy is whole; a failed one stays as it was.
        if (mode == ClipboardMode::Cut && outcome.pasted < 2) {
          // source_tree.at throws for a name the source never had, so an extra file in from fails
          // too.
          for (const auto& [name, value] : read_tree(from)) EXPECT_EQ(source_tree.at(name), value);
        }
      }
    }
  }
}

// A chain of folders deeper than the descriptors a device allows is copied whole: the copy never
// holds more than a bounded window of folders open.
TEST_F(Paste, FolderChainsDeeperThanTheDescriptorLimitAreCopied) {
  // 1100 levels is well above the 256 descriptors allowed below, so a copy that kept one
  // descriptor open per level would fail.
  constexpr int kDepth = 1100;
  test::make_folder_chain(from, "d", kDepth, "leaf.txt");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit lowered = old;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const PasteOutcome outcome = paste({from / "d"}, ClipboardMode::Copy, to);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(outcome.failed, 0u) << outcome.first_error.value_or("");
  ASSERT_EQ(outcome.pasted, 1u);
  // The chain is walked one level at a time with openat, closing each parent, so the check holds
  // at most two descriptors and never builds a path longer than the system allows; O_NOFOLLOW
  // rejects a link standing in for a folder.
  int fd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < kDepth && fd >= 0; ++level) {
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  // A missing level leaves fd negative, and the loop stops there.
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::faccessat(fd, "leaf.txt", F_OK, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace lumo
