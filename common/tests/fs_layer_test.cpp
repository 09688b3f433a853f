#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fs/beneath.h"
#include "fs/copy_tree.h"
#include "fs/disk.h"
#include "fs/make_executable.h"
#include "fs/remove_tree.h"
#include "fs/replace_beside.h"
#include "fs/spill_log.h"
#include "fs/sweep.h"
#include "posix/process_umask.h"
#include "test_support.h"
#include "unique_fd.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::open_folder;

// Every name below `top`, relative, links not followed.
std::set<std::string> tree_names(const fs::path& top) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it)
    names.insert(it->path().lexically_relative(top).string());
  return names;
}

bool holds_temporary(const fs::path& top) {
  for (const std::string& name : tree_names(top)) {
    if (parse_temporary_name(fs::path(name).filename().string())) return true;
  }
  return false;
}

// A card root with a folder outside it, and links of each kind at each depth.
struct LinkedCard {
  test::TempDir tmp;
  fs::path root = tmp / "card";
  fs::path outside = tmp / "elsewhere";
  LinkedCard() {
    fs::create_directories(root / "Roms" / "GBA");
    fs::create_directories(root / "Real" / "deep");
    fs::create_directories(outside / "deep");
    fs::create_symlink("Real", root / "Linked");                     // inside, at the first step
    fs::create_symlink("../../Real", root / "Roms" / "GBA" / "up");  // inside, at the third step
    fs::create_symlink(outside, root / "Away");                      // outside, absolute
    fs::create_symlink("../../elsewhere", root / "Roms" / "out");    // outside, relative
    fs::create_symlink("Linked", root / "Chain");                    // a link to a link inside
  }
};

TEST(OpenBeneath, LinksAtEachStepAreFollowedOnlyWhileTheFolderStaysInsideTheRoot) {
  LinkedCard card;
  struct Row {
    std::vector<std::string> components;
    bool never_opens;        // with LinkRule::Never
    int inside_root_result;  // 0: opens; else the errno with LinkRule::InsideRoot
    fs::path reached;        // where it must land
  };
  const std::vector<Row> rows = {
      {{"Roms", "GBA"}, true, 0, card.root / "Roms" / "GBA"},
      {{"Linked"}, false, 0, card.root / "Real"},
      {{"Linked", "deep"}, false, 0, card.root / "Real" / "deep"},
      {{"Roms", "GBA", "up", "deep"}, false, 0, card.root / "Real" / "deep"},
      {{"Chain", "deep"}, false, 0, card.root / "Real" / "deep"},
      {{"Away"}, false, kOutsideRootCode, {}},
      {{"Away", "deep"}, false, kOutsideRootCode, {}},
      {{"Roms", "out", "deep"}, false, kOutsideRootCode, {}},
      {{"Roms", ".."}, false, EINVAL, {}},
      {{"Roms/GBA"}, false, EINVAL, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.components));
    const auto never = open_beneath(card.root, row.components, LinkRule::Never, false);
    EXPECT_EQ(bool(never), row.never_opens);
    const auto followed = open_beneath(card.root, row.components, LinkRule::InsideRoot, false);
    if (row.inside_root_result != 0) {
      ASSERT_FALSE(followed);
      EXPECT_EQ(followed.error().code, row.inside_root_result);
      continue;
    }
    ASSERT_TRUE(followed) << followed.error().message;
    struct stat got {
    }, want{};
    ASSERT_EQ(::fstat(followed->get(), &got), 0);
    ASSERT_EQ(::stat(row.reached.c_str(), &want), 0);
    EXPECT_EQ(got.st_ino, want.st_ino);
  }
  // Reads and deletes follow a link wherever it leads (a second card linked into the tree).
  const auto anywhere = open_beneath(card.root, {"Away", "deep"}, LinkRule::Anywhere, false);
  ASSERT_TRUE(anywhere);
  EXPECT_TRUE(contains(card.outside, card.outside / "deep"));
  // The refusal says what is wrong, and creating never makes a folder through a link outside.
  const auto refused = open_beneath(card.root, {"Away", "new"}, LinkRule::InsideRoot, true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("outside the storage root"), std::string::npos);
  EXPECT_FALSE(fs::exists(card.outside / "new"));
  const auto made = open_beneath(card.root, {"Linked", "new", "newer"}, LinkRule::InsideRoot, true);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(card.root / "Real" / "new" / "newer"));
}

TEST(OpenBeneath, AFolderSwappedForALinkAfterItWasReachedIsNotWrittenThrough) {
  LinkedCard card;
  auto folder = open_beneath(card.root, {"Roms", "GBA"}, LinkRule::Never, false);
  ASSERT_TRUE(folder);
  // The folder moves away and a link to outside takes its name while the upload runs.
  fs::rename(card.root / "Roms" / "GBA", card.root / "Roms" / "moved");
  fs::create_symlink(card.outside, card.root / "Roms" / "GBA");
  ASSERT_TRUE(replace_file(folder->get(), "game.gba", "data", "upload"));
  EXPECT_EQ(test::read_file(card.root / "Roms" / "moved" / "game.gba"), "data");
  EXPECT_FALSE(fs::exists(card.outside / "game.gba"));
  // Opened again by name, the swapped folder is a link to outside: refused.
  EXPECT_FALSE(open_beneath(card.root, {"Roms", "GBA"}, LinkRule::InsideRoot, true));
}

TEST(NamesBelow, ResolveDotsByTextAndRefuseWhatLiesBesideTheRoot) {
  using Names = std::optional<std::vector<std::string>>;
  const std::vector<std::tuple<fs::path, fs::path, Names>> rows = {
      {"/m/SD", "/m/SD", std::vector<std::string>{}},
      {"/m/SD", "/m/SD/Roms/GBA", std::vector<std::string>{"Roms", "GBA"}},
      {"/m/SD/", "/m/SD/Roms", std::vector<std::string>{"Roms"}},
      {"/m/SD", "/m/SD/./Roms/../Imgs/", std::vector<std::string>{"Imgs"}},
      {".", "./Backups", std::vector<std::string>{"Backups"}},
      {".", ".", std::vector<std::string>{}},
      {".", "../card/Backups", std::nullopt},
      {".", "/m/SD", std::nullopt},
      {"/m/SD", "/m/SDX/Roms", std::nullopt},
      {"/m/SD", "/m/SD/../other", std::nullopt},
      {"/m/SD", "/m", std::nullopt},
  };
  for (const auto& [root, path, want] : rows) {
    SCOPED_TRACE(root.native() + " " + path.native());
    EXPECT_EQ(names_below(root, path), want);
  }
}

TEST(OpenBeneath, TheExistingPartStopsAtTheFirstMissingNameAndNeverAtALinkOut) {
  LinkedCard card;
  const UniqueFd root(::open(card.root.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(root.valid());
  auto part =
      open_existing_beneath(root.get(), {"Linked", "deep", "new", "newer"}, LinkRule::InsideRoot);
  ASSERT_TRUE(part) << part.error().message;
  EXPECT_EQ(part->missing, (std::vector<std::string>{"new", "newer"}));
  struct stat got {
  }, want{};
  ASSERT_EQ(::fstat(part->folder.get(), &got), 0);
  ASSERT_EQ(::stat((card.root / "Real" / "deep").c_str(), &want), 0);
  EXPECT_EQ(got.st_ino, want.st_ino);
  // A link out of the root on the way is an error, not a missing folder to be made.
  const auto out = open_existing_beneath(root.get(), {"Away", "new"}, LinkRule::InsideRoot);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, kOutsideRootCode);
}

// The execute bits added are those the process's umask allows, and the umask itself is never set
// (it is the whole process's: another thread's new file would take a momentary one).
TEST(MakeExecutable, AddsTheBitsTheUmaskAllowsAndNeverFollowsALink) {
  test::TempDir tmp;
  const fs::path app = tmp / "app";
  test::write_file(app / "bin" / "demo", "x");
  test::write_file(tmp / "outside", "o");
  fs::create_symlink(tmp / "outside", app / "bin" / "away");
  fs::permissions(app / "bin" / "demo", fs::perms(0600));
  fs::permissions(app / "bin", fs::perms(0700));
  fs::permissions(tmp / "outside", fs::perms(0600));
  const mode_t before = ::umask(027);
  const UniqueFd folder(::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Status made = make_tree_executable_at(folder.get());
  const mode_t during = ::umask(before);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(during, 027);
  EXPECT_EQ(fs::status(app / "bin").permissions(), fs::perms(0710));
  EXPECT_EQ(fs::status(app / "bin" / "demo").permissions(), fs::perms(0710));
  EXPECT_EQ(fs::status(tmp / "outside").permissions(), fs::perms(0600));
}

TEST(Contains, DecidesByTheFolderNotByThePathText) {
  LinkedCard card;
  fs::create_directories(card.tmp / "cardboard");
  test::write_file(card.outside / "secret.txt", "secret");
  fs::create_symlink(card.outside / "secret.txt", card.root / "secret-link");
  struct Row {
    fs::path path;
    bool inside;
  };
  const std::vector<Row> rows = {
      {card.root, true},
      {card.root / "Roms" / "GBA", true},
      {card.root / "Linked" / "deep", true},
      {card.root / "Roms" / "GBA" / "up", true},
      {card.root / "Away", false},
      {card.root / "Roms" / "out" / "deep", false},
      {card.root / "secret-link", false},
      {card.tmp / "cardboard", false},  // shares the root's text as a prefix
      {card.root / ".." / "elsewhere", false},
      {card.root / "missing", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(contains(card.root, row.path), row.inside);
  }
}

// The old content of `name`, a fault at one step of writing it again, and what must hold after.
TEST(ReplaceBeside, AFailureAtAnyStepLeavesTheOldFileWholeAndNoTemporaryBehind) {
  test::TempDir tmp;
  const std::string old_content(100'000, 'o');
  const std::string new_content(300'000, 'n');
  for (const DiskOp op : {DiskOp::Write, DiskOp::Fsync, DiskOp::Close, DiskOp::Rename}) {
    for (const int err : {ENOSPC, EIO, EXDEV}) {
      SCOPED_TRACE(::testing::Message() << "op " << int(op) << " errno " << err);
      test::write_file(tmp / "save.srm", old_content);
      const UniqueFd dir = open_folder(tmp.path());
      FaultyDisk disk;
      disk.fail(op, err);
      const Status status = replace_file(dir.get(), "save.srm", new_content, "upload", disk);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().code, err);
      EXPECT_NE(status.error().message.find("save.srm"), std::string::npos);
      EXPECT_EQ(test::read_file(tmp / "save.srm"), old_content);
      EXPECT_EQ(tree_names(tmp.path()), std::set<std::string>{"save.srm"});
    }
  }
  // A card that fills up half way through the data.
  const UniqueFd dir = open_folder(tmp.path());
  FaultyDisk full;
  full.limit_written_bytes(1000);
  const Status status = replace_file(dir.get(), "save.srm", new_content, "upload", full);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, ENOSPC);
  EXPECT_EQ(test::read_file(tmp / "save.srm"), old_content);
  EXPECT_EQ(tree_names(tmp.path()), std::set<std::string>{"save.srm"});
}

TEST(ReplaceBeside, KeepsTheModeOfTheReplacedFileAndReplacesALinkAsTheLink) {
  test::TempDir tmp;
  const UniqueFd dir = open_folder(tmp.path());
  test::write_file(tmp / "launch.sh", "#!/bin/sh\nold\n");
  ASSERT_EQ(::chmod((tmp / "launch.sh").c_str(), 0755), 0);
  test::write_file(tmp / "private.json", "{}");
  ASSERT_EQ(::chmod((tmp / "private.json").c_str(), 0600), 0);
  const struct {
    const char* name;
    mode_t mode;
  } kept[] = {{"launch.sh", 0755}, {"private.json", 0600}};
  for (const auto& row : kept) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(replace_file(dir.get(), row.name, "new", "upload"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp / row.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(test::read_file(tmp / row.name), "new");
  }
  test::write_file(tmp / "target.txt", "target");
  fs::create_symlink("target.txt", tmp / "link.txt");
  ASSERT_TRUE(replace_file(dir.get(), "link.txt", "replaced", "upload"));
  EXPECT_FALSE(fs::is_symlink(tmp / "link.txt"));
  EXPECT_EQ(test::read_file(tmp / "target.txt"), "target");
  fs::create_directory(tmp / "folder");
  EXPECT_EQ(replace_file(dir.get(), "folder", "x", "upload").error().code, EISDIR);
  EXPECT_FALSE(holds_temporary(tmp.path()));
}

TEST(ReplaceBesideAsRoot, KeepsTheOwnerOfTheReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  test::TempDir tmp;
  const UniqueFd dir = open_folder(tmp.path());
  test::write_file(tmp / "owned", "old");
  ASSERT_EQ(::chown((tmp / "owned").c_str(), 1234, 5678), 0);
  ASSERT_TRUE(replace_file(dir.get(), "owned", "new", "upload"));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "owned").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

TEST(TemporaryNames, AreRecognisedOnlyInTheirOwnForm) {
  const std::string made = temporary_name("upload");
  ASSERT_TRUE(parse_temporary_name(made));
  EXPECT_EQ(parse_temporary_name(made)->owner, ::getpid());
  EXPECT_NE(temporary_name("upload"), made);
  // A run's names: the same form, none twice, and the same one again for the same digits.
  TemporaryNames names("copy");
  std::set<std::string> run;
  for (int i = 0; i < 100; ++i) {
    const std::string name = names.next();
    const auto parsed = parse_temporary_name(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->kind, "copy");
    EXPECT_EQ(parsed->owner, ::getpid());
    EXPECT_TRUE(run.insert(name).second) << name;
  }
  EXPECT_EQ(names.name(42), names.name(42));
  EXPECT_EQ(parse_temporary_name(names.name(42))->owner, ::getpid());
  EXPECT_TRUE(parse_temporary_name(".lumo-upload-0123456789abcdef"));
  for (const char* name : {".lumo-upload-", ".lumo-upload-12-xyz", "lumo-upload-1-0123456789abcdef",
                           ".lumo-Up-1-0123456789abcdef", ".lumo-upload-1-0123456789abcdef0",
                           ".lumo-upload-abc", "save.srm", ".lumo-file"}) {
    EXPECT_FALSE(parse_temporary_name(name)) << name;
  }
}

// A pid that no process has: a child that already ended and was reaped.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(SweepTemporaries, RemovesWhatAnEndedProgramLeftAndNothingElse) {
  test::TempDir tmp;
  const fs::path root = tmp / "card";
  fs::create_directories(root / "Roms" / "GBA");
  fs::create_directories(tmp / "outside");
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::pair<fs::path, bool>> items = {
      {root / "Roms" / "GBA" / (".lumo-upload-" + dead + "-0123456789abcdef"), true},
      {root / (".lumo-copy-" + dead + "-00000000000000ff"), true},
      {root / ".lumo-upload-0123456789abcdef", true},                   // the older form
      {root / (".lumo-upload-" + alive + "-0123456789abcdef"), false},  // its program still runs
      {root / "Roms" / ".lumo-upload-notours", false},
      // An old file a batch set aside goes back or away only by its batch's undo list.
      {root / "Roms" / (".lumo-old-" + dead + "-0123456789abcdef"), false},
      {root / "Roms" / "GBA" / "game.gba", false},
      {tmp / "outside" / (".lumo-upload-" + dead + "-0123456789abcdef"), false},
  };
  for (const auto& [path, _] : items) test::write_file(path, "x");
  const fs::path staging = root / (".lumo-unpack-" + dead + "-0123456789abcdee");
  fs::create_directories(staging / "inner");
  test::write_file(staging / "inner" / "part", "x");
  fs::create_symlink(tmp / "outside", root / "Roms" / "link");  // never walked
  // Everything above is older than the program that sweeps; one more is as new as it.
  const auto started = std::chrono::system_clock::now() + std::chrono::seconds(5);
  const std::time_t later_seconds = std::chrono::system_clock::to_time_t(started) + 10;
  const fs::path fresh = root / (".lumo-copy-" + dead + "-0000000000000001");
  test::write_file(fresh, "x");
  const timespec later[2] = {{later_seconds, 0}, {later_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), later, 0), 0);

  const SweepDone done = sweep_temporaries(root, started);
  EXPECT_EQ(done.removed, 4u);
  EXPECT_FALSE(done.cut_short);
  for (const auto& [path, removed] : items) EXPECT_EQ(fs::exists(path), !removed) << path;
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(fresh));

  const SweepDone cut = sweep_temporaries(root, started, SweepLimits{2});
  EXPECT_TRUE(cut.cut_short);
}

TEST(CopyTree, ChainsPastAThousandLevelsAreCopiedAndRemovedWithFewDescriptors) {
  constexpr int kDepth = 1100;
  test::TempDir tmp;
  test::make_folder_chain(tmp.path(), "d", kDepth, "leaf.txt");
  fs::create_directory(tmp / "copy");
  // Two branches (source and copy) of a bounded window each, far below the chain's depth.
  const test::DescriptorLimit limit(100);
  const UniqueFd top = open_folder(tmp.path());
  const UniqueFd into = open_folder(tmp / "copy");
  std::uint64_t files = 0;
  CopyHooks hooks;
  hooks.file_done = [&](const fs::path&) { ++files; };
  const Status copied = copy_tree_at(top.get(), "d", into.get(), "d", "copy/d", CopyRules{}, hooks);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(files, 1u);
  // Down the copy by handles, to the leaf.
  UniqueFd at = open_folder(tmp / "copy");
  for (int level = 0; level < kDepth; ++level) {
    at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(at.valid()) << "level " << level;
  }
  char leaf[8] = {};
  const UniqueFd file(::openat(at.get(), "leaf.txt", O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::read(file.get(), leaf, sizeof leaf), 4);
  EXPECT_EQ(std::string(leaf), "leaf");

  for (const char* removed : {"d", "copy"}) {
    const TreeRemoval removal = remove_tree_at(top.get(), removed, removed, OnRemoveError::Stop);
    ASSERT_TRUE(removal.status) << removal.status.error().message;
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Fills `folder` with a small tree: some files new to the copy, one that replaces an older file.
void make_source(const fs::path& folder) {
  fs::create_directories(folder / "sub" / "inner");
  test::write_file(folder / "a.gba", std::string(70'000, 'a'));
  test::write_file(folder / "sub" / "b.sav", std::string(5'000, 'b'));
  test::write_file(folder / "sub" / "inner" / "c.txt", "c");
  fs::create_symlink("a.gba", folder / "link");
}

// Records read back forward and backward, from the edges noted while they were added and from
// either end, whether they lie in memory, in the spill file or across the two, bigger than the
// memory or than the read window included.
TEST(SpillLog, RecordsReadBackBothWaysAcrossMemoryAndFile) {
  test::TempDir tmp;
  const UniqueFd folder = open_folder(tmp.path());
  const auto record = [](std::size_t n) {
    if (n % 7 == 3) return std::string();  // empty records count too
    const std::size_t size = n == 5 ? 100'000 : n == 9 ? 300 : 1 + n * 13 % 40;
    std::string out(size, static_cast<char>('a' + n % 26));
    out[size / 2] = '\0';
    return out;
  };
  const struct {
    std::size_t memory;
    std::size_t count;
    bool spills;
  } cases[] = {{SpillLog::kDefaultMemory, 40, false},  // all in memory
               {64, 40, true},                         // nearly every record in the file
               {1000, 200, true},                      // spilled, the last ones in memory
               {300'000, 10'000, true}};               // the big record read through a window
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "memory " << c.memory << ", " << c.count << " records");
    SpillLog log(folder.get(), real_disk(), c.memory);
    std::vector<std::uint64_t> edges = {0};
    for (std::size_t n = 0; n < c.count; ++n) {
      ASSERT_TRUE(log.append(record(n)));
      edges.push_back(log.end());
    }
    EXPECT_EQ(log.spilled(), c.spills);
    EXPECT_EQ(log.records(), c.count);
    // The spill file has no name: nothing shows in the folder.
    EXPECT_TRUE(tree_names(tmp.path()).empty());
    std::string got;
    std::uint64_t at = 0;
    for (std::size_t n = 0; n < c.count; ++n) {
      Result<bool> read = log.next(at, got);
      ASSERT_TRUE(read && *read) << n;
      ASSERT_EQ(got, record(n)) << n;
      ASSERT_EQ(at, edges[n + 1]);
    }
    EXPECT_FALSE(*log.next(at, got));
    for (std::size_t n = c.count; n-- > 0;) {
      Result<bool> read = log.previous(at, got);
      ASSERT_TRUE(read && *read) << n;
      ASSERT_EQ(got, record(n)) << n;
      ASSERT_EQ(at, edges[n]);
    }
    EXPECT_FALSE(*log.previous(at, got));
    // Jumps back and forth from noted edges.
    for (std::size_t n = 0; n < c.count; n += 17) {
      std::uint64_t back = edges[c.count - n];
      ASSERT_TRUE(*log.previous(back, got));
      EXPECT_EQ(got, record(c.count - n - 1));
      std::uint64_t ahead = edges[n];
      ASSERT_TRUE(*log.next(ahead, got));
      EXPECT_EQ(got, record(n));
    }
  }
}

// A card that fills while the log spills fails the append with the errno and leaves no file.
TEST(SpillLog, AFullCardFailsTheAppendThatSpills) {
  test::TempDir tmp;
  const UniqueFd folder = open_folder(tmp.path());
  for (const bool budget : {false, true}) {
    SCOPED_TRACE(budget ? "card fills half way" : "first write fails");
    FaultyDisk disk;
    if (budget)
      disk.limit_written_bytes(500);
    else
      disk.fail(DiskOp::Write, ENOSPC);
    SpillLog log(folder.get(), disk, 256);
    Status appended = Status::success();
    std::size_t count = 0;
    for (; count < 100 && appended; ++count) appended = log.append(std::string(40, 'x'));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().code, ENOSPC);
    EXPECT_NE(appended.error().message.find("spill"), std::string::npos);
    EXPECT_LT(count, 100u);
    EXPECT_TRUE(tree_names(tmp.path()).empty());
  }
}

TEST(CopyTree, AFaultAtEveryCallLeavesOnlyCompleteFilesUnderFinalNames) {
  test::TempDir tmp;
  make_source(tmp / "from");
  const UniqueFd top = open_folder(tmp.path());
  const std::string old_b = "old save";
  // Count the calls of a clean copy first, then fail each one in turn.
  const auto run = [&](FaultyDisk& disk) {
    fs::remove_all(tmp / "to");
    fs::create_directories(tmp / "to" / "sub");
    test::write_file(tmp / "to" / "sub" / "b.sav", old_b);
    CopyRules rules;
    rules.disk = &disk;
    rules.links_as_links = true;
    rules.umask = process_umask();
    return copy_tree_at(top.get(), "from", top.get(), "to", "to", rules);
  };
  FaultyDisk counting;
  ASSERT_TRUE(run(counting));
  EXPECT_EQ(test::read_file(tmp / "to" / "sub" / "b.sav"), std::string(5'000, 'b'));
  for (const DiskOp op :
       {DiskOp::Write, DiskOp::Fsync, DiskOp::Close, DiskOp::Rename, DiskOp::Mkdir}) {
    for (std::uint64_t nth = 1; nth <= counting.calls(op); ++nth) {
      SCOPED_TRACE(::testing::Message() << "op " << int(op) << " call " << nth);
      FaultyDisk disk;
      disk.fail(op, ENOSPC, nth);
      const Status status = run(disk);
      // A failed folder flush after a rename is not a failed copy; every other fault is.
      if (op != DiskOp::Fsync) {
        EXPECT_FALSE(status);
      }
      EXPECT_FALSE(holds_temporary(tmp / "to"));
      // Each name holds its old content or the whole new one.
      const std::vector<std::pair<fs::path, std::string>> files = {
          {"a.gba", std::string(70'000, 'a')},
          {"sub/b.sav", std::string(5'000, 'b')},
          {"sub/inner/c.txt", "c"}};
      for (const auto& [name, content] : files) {
        if (!fs::exists(tmp / "to" / name)) continue;
        const std::string got = test::read_file(tmp / "to" / name);
        EXPECT_TRUE(got == content || (name == "sub/b.sav" && got == old_b)) << name;
      }
    }
  }
}

// A copy has its source's mode, to a new name or over an old file, whatever the umask takes away
// and whether or not the copy knows the umask.
TEST(CopyTree, ACopyHasItsSourcesModeUnderAnyUmask) {
  test::TempDir tmp;
  const std::vector<mode_t> modes = {0644, 0600, 0755, 0666, 0444, 0400};
  fs::create_directories(tmp / "from");
  for (const mode_t mode : modes) {
    const fs::path file = tmp / "from" / std::to_string(mode);
    test::write_file(file, "x");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  }
  const UniqueFd from = open_folder(tmp / "from");
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    for (const bool known : {true, false}) {
      for (const bool over_old : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "umask " << mask << (known ? " known" : " unknown")
                                          << (over_old ? ", over an old file" : ", new name"));
        fs::remove_all(tmp / "to");
        fs::create_directories(tmp / "to");
        if (over_old) {
          for (const mode_t mode : modes)
            test::write_file(tmp / "to" / std::to_string(mode), "old");
        }
        const UniqueFd to = open_folder(tmp / "to");
        const mode_t before = ::umask(mask);
        CopyRules rules;
        if (known) rules.umask = process_umask();
        for (const mode_t mode : modes) {
          const std::string name = std::to_string(mode);
          EXPECT_TRUE(copy_file_at(from.get(), name, to.get(), name, name, rules)) << name;
        }
        ::umask(before);
        for (const mode_t mode : modes) {
          struct stat info {};
          ASSERT_EQ(::stat((tmp / "to" / std::to_string(mode)).c_str(), &info), 0);
          EXPECT_EQ(info.st_mode & 07777, mode) << mode;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumo
