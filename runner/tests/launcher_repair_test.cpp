/*
 * Tests relocate_misplaced_launcher, which finds launcher files lying loose in the storage root's
 * Apps folder and moves them into Apps/lumo-hub. A table of cases builds a tree from a before map,
 * runs the repair with stdout captured, then checks each path in the after map through state_of
 * and checks the printed repair lines. The remaining tests cover modes set on moved files, renames
 * that fail through a FaultyDisk, a missing or non-folder Apps, a folder that cannot be listed,
 * and symbolic links that must never be followed.
 */
#include "startup/launcher_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fs/disk.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Markers that stand in the before and after maps where file contents would go; no file content
// used in the tables looks like either one.
constexpr const char* kDir = "<dir>";
constexpr const char* kGone = "<gone>";

// Only paths named in `after` are checked, so a case says nothing about any path it leaves out.
struct RepairCase {
  const char* label;
  // Paths below the storage root: file contents, or kDir for a folder.
  std::map<std::string, std::string> before;
  // Expected afterwards: contents, kDir for a folder, kGone for nothing there.
  std::map<std::string, std::string> after;
  // When true, stdout must be exactly the two repair lines, the second naming the absolute hub
  // path; when false, nothing may be printed.
  bool repaired;  // both repair lines printed
};

const std::vector<RepairCase>& cases() {
  static const std::vector<RepairCase> table = {
      {"no marker: nothing moves",
       {{"Apps/config.json", "c"}, {"Apps/launch.sh", "l"}},
       {{"Apps/config.json", "c"}, {"Apps/launch.sh", "l"}, {"Apps/lumo-hub", kGone}},
       false},
      {"only the zip: hub created, zip deleted",
       {{"Apps/lumo-hub.zip", "z"}},
       {{"Apps/lumo-hub", kDir}, {"Apps/lumo-hub.zip", kGone}},
       true},
      {"launcher files move, catalog included, other apps untouched",
       {{"Apps/00_lumo_hub.sh", "hub"},
        {"Apps/catalog.json", "cat"},
        {"Apps/config.json", "cfg"},
        {"Apps/version.json", "v"},
        {"Apps/lumo-file/launch.sh", "mine"},
        {"Apps/other.txt", "o"}},
       {{"Apps/lumo-hub/00_lumo_hub.sh", "hub"},
        {"Apps/lumo-hub/catalog.json", "cat"},
        {"Apps/lumo-hub/config.json", "cfg"},
        {"Apps/lumo-hub/version.json", "v"},
        {"Apps/00_lumo_hub.sh", kGone},
        {"Apps/catalog.json", kGone},
        {"Apps/lumo-file/launch.sh", "mine"},
        {"Apps/other.txt", "o"}},
       true},
      {"the copy already in the hub wins",
       {{"Apps/sync_games.sh", "s"},
        {"Apps/show.json", "stray"},
        {"Apps/lumo-hub/show.json", "kept"}},
       {{"Apps/show.json", kGone}, {"Apps/lumo-hub/show.json", "kept"}},
       true},
      {"a folder named like a launcher file stays",
       {{"Apps/ic-launcher.png", "png"}, {"Apps/version.json/inner", "i"}},
       {{"Apps/version.json/inner", "i"}, {"Apps/lumo-hub/version.json", kGone}},
       true},
      {"assets and www merge, hub copies win",
       {{"Apps/cloud_roms_cache.json", "c"},
        {"Apps/assets/a.png", "stray-a"},
        {"Apps/assets/b.png", "b"},
        {"Apps/lumo-hub/assets/a.png", "hub-a"},
        {"Apps/www/index.html", "w"},
        {"Apps/www/js/app.js", "js"}},
       {{"Apps/lumo-hub/assets/a.png", "hub-a"},
        {"Apps/lumo-hub/assets/b.png", "b"},
        {"Apps/assets", kGone},
        {"Apps/lumo-hub/www/index.html", "w"},
        {"Apps/lumo-hub/www/js/app.js", "js"},
        {"Apps/www", kGone}},
       true},
      {"bin: launcher programs move, other programs stay",
       {{"Apps/00_lumo_hub.sh", "h"}, {"Apps/bin/launcher", "L"}, {"Apps/bin/tool", "T"}},
       {{"Apps/lumo-hub/bin/launcher", "L"}, {"Apps/bin/tool", "T"}, {"Apps/bin/launcher", kGone}},
       true},
      {"bin left empty is removed; a hub program of that name is replaced",
       {{"Apps/00_lumo_hub.sh", "h"},
        {"Apps/bin/launcher64", "new"},
        {"Apps/lumo-hub/bin/launcher64", "old"}},
       {{"Apps/lumo-hub/bin/launcher64", "new"}, {"Apps/bin", kGone}},
       true},
  };
  return table;
}

// symlink_status keeps the exists and folder checks from resolving a link. Nothing at the path
// gives nullopt, a folder gives kDir, and anything else gives its contents as read.
std::optional<std::string> state_of(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  // When the status call fails, `ec` takes the error and the status reads as not found, so an
  // unreachable path counts as gone.
  if (!fs::exists(st)) return std::nullopt;
  if (fs::is_directory(st)) return std::string(kDir);
  return test::read_file(p);
}

TEST(LauncherRepair, Cases) {
  for (const RepairCase& c : cases()) {
    SCOPED_TRACE(c.label);
    // Each case gets its own fresh root, so no case sees files left by an earlier one.
    test::TempDir root;
    for (const auto& [rel, content] : c.before) {
      // A kDir entry becomes a folder; any other entry first gets its parent folders and then the
      // file.
      if (content == kDir) {
        fs::create_directories(root / rel);
      } else {
        fs::create_directories((root / rel).parent_path());
        test::write_file(root / rel, content);
      }
    }
    ::testing::internal::CaptureStdout();
    relocate_misplaced_launcher(root.path());
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (const auto& [rel, want] : c.after) {
      const auto got = state_of(root / rel);
      if (want == kGone) {
        EXPECT_FALSE(got.has_value()) << rel;
      } else {
        // value_or(kGone) turns a missing path into a readable "<gone>" in the failure message
        // instead of throwing.
        EXPECT_EQ(got.value_or(kGone), want) << rel;
      }
    }
    // The hub path is built from the temporary root, so the expected second line changes with
    // every run.
    const std::string hub = (root / "Apps" / "lumo-hub").string();
    if (c.repaired) {
      EXPECT_EQ(out,
                "[Lumo-File Repair] Misplaced Lumo-Hub files detected in Apps root! Relocating to "
                "Apps/lumo-hub/...\n[Lumo-File Repair] Successfully relocated Lumo-Hub into " +
                    hub + "\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(LauncherRepair, MovedFilesBecomeExecutable) {
  test::TempDir root;
  fs::create_directories(root / "Apps");
  test::write_file(root / "Apps" / "00_lumo_hub.sh", "#!/bin/sh\n");
  // The file starts at 0644; adding execute for owner, group and others gives exactly the 0755
  // expected after the move.
  fs::permissions(root / "Apps" / "00_lumo_hub.sh", fs::perms(0644));
  ::testing::internal::CaptureStdout();
  relocate_misplaced_launcher(root.path());
  (void)::testing::internal::GetCapturedStdout();
  const auto perms = fs::status(root / "Apps" / "lumo-hub" / "00_lumo_hub.sh").permissions();
  EXPECT_EQ(perms, fs::perms(0755));
}

// Every move goes through the file-system layer: when every rename fails, each stray file stays
// where it was, whole.
TEST(LauncherRepair, FailedMovesLeaveEveryFileWhereItWas) {
  test::TempDir root;
  fs::create_directories(root / "Apps" / "assets");
  fs::create_directories(root / "Apps" / "bin");
  test::write_file(root / "Apps" / "00_lumo_hub.sh", "h");
  test::write_file(root / "Apps" / "assets" / "a.png", "a");
  test::write_file(root / "Apps" / "bin" / "launcher", "l");
  // Every Rename fails with EIO. Three stray items and exactly three rename calls show that each
  // item is tried once and no other way of moving is used.
  FaultyDisk disk;
  disk.fail_always(DiskOp::Rename, EIO);
  ::testing::internal::CaptureStdout();
  relocate_misplaced_launcher(root.path(), disk);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(disk.calls(DiskOp::Rename), 3u);
  EXPECT_EQ(test::read_file(root / "Apps" / "00_lumo_hub.sh"), "h");
  EXPECT_EQ(test::read_file(root / "Apps" / "assets" / "a.png"), "a");
  EXPECT_EQ(test::read_file(root / "Apps" / "bin" / "launcher"), "l");
}

TEST(LauncherRepair, NoAppsFolderOrAppsIsAFile) {
  test::TempDir root;
  ::testing::internal::CaptureStdout();
  // One capture spans both calls: first no Apps folder at all, then Apps as a plain file. Both
  // must print nothing and leave the file unchanged.
  relocate_misplaced_launcher(root.path());
  test::write_file(root / "Apps", "not a folder");
  relocate_misplaced_launcher(root.path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(test::read_file(root / "Apps"), "not a folder");
}

TEST(LauncherRepair, UnlistableStrayFolderKeepsItsContents) {
  // Where mode bits do not restrict this process, the folder below would still be listable and the
  // test would prove nothing.
  if (test::file_modes_are_bypassed()) GTEST_SKIP() << "file modes do not bind this process";
  test::TempDir root;
  fs::create_directories(root / "Apps" / "assets");
  test::write_file(root / "Apps" / "00_lumo_hub.sh", "h");
  test::write_file(root / "Apps" / "assets" / "a.png", "a");
  // 0300 keeps write and search but removes read, so listing the folder fails while the repair
  // still runs.
  fs::permissions(root / "Apps" / "assets", fs::perms(0300));  // no read: cannot be listed
  ::testing::internal::CaptureStdout();
  relocate_misplaced_launcher(root.path());
  (void)::testing::internal::GetCapturedStdout();
  // Read permission is restored first so the file can be read and the temporary folder removed.
  fs::permissions(root / "Apps" / "assets", fs::perms(0755));
  EXPECT_EQ(test::read_file(root / "Apps" / "assets" / "a.png"), "a");
}

// Everything below `top` as path -> kind, mode and contents; links are not followed.
std::map<std::string, std::string> tree_state(const fs::path& top) {
  // lstat records a link itself rather than its target. The numeric mode is kept so that any chmod
  // shows up, along with file bytes and link targets.
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    struct stat info {};
    ::lstat(p.c_str(), &info);
    std::string state = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) state += ":" + test::read_file(p);
    if (S_ISLNK(info.st_mode)) state += ":" + fs::read_symlink(p).string();
    items[p.lexically_relative(top).string()] = state;
  }
  return items;
}

// Each case points its links at one folder outside the root. That folder's whole tree, modes
// included, must be unchanged after the repair.
TEST(LauncherRepair, NeverWorksThroughLinks) {
  struct Case {
    const char* label;
    std::vector<std::string> links;  // below the root, each to the folder "outside"
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {"a stray folder that is a link stays a link; a link inside a real one moves as a link",
       {"Apps/assets", "Apps/www/linked"},
       {{"Apps/00_lumo_hub.sh", "h"}, {"Apps/www/index.html", "w"}},
       {{"Apps/lumo-hub/00_lumo_hub.sh", "h"},
        {"Apps/lumo-hub/assets", kGone},
        {"Apps/lumo-hub/www/index.html", "w"},
        {"Apps/www", kGone}}},
      {"a launcher folder that is a link gets nothing moved into it",
       {"Apps/lumo-hub"},
       {{"Apps/00_lumo_hub.sh", "h"}, {"Apps/assets/b.png", "b"}, {"Apps/lumo-hub.zip", "z"}},
       {{"Apps/00_lumo_hub.sh", "h"}, {"Apps/assets/b.png", "b"}, {"Apps/lumo-hub.zip", kGone}}},
      {"a linked folder inside the launcher folder gets nothing merged into it",
       {"Apps/lumo-hub/assets", "Apps/lumo-hub/bin"},
       {{"Apps/sync_games.sh", "s"}, {"Apps/assets/b.png", "b"}, {"Apps/bin/launcher", "L"}},
       {{"Apps/lumo-hub/sync_games.sh", "s"},
        {"Apps/assets/b.png", "b"},
        {"Apps/bin/launcher", "L"}}},
      {"a stray bin that is a link stays",
       {"Apps/bin"},
       {{"Apps/00_lumo_hub.sh", "h"}},
       {{"Apps/lumo-hub/bin", kGone}, {"Apps/lumo-hub/00_lumo_hub.sh", "h"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir world;
    const fs::path root = world / "SDCARD";
    const fs::path outside = world / "outside";
    // What a merge, a removal or chmod through a link would change.
    test::write_file(outside / "a.png", "outside-a");
    test::write_file(outside / "b.png", "outside-b");
    test::write_file(outside / "launcher", "outside-launcher");
    fs::create_directories(outside / "sub");
    // A non-default mode on a.png makes any chmod reaching it through a link visible in
    // tree_state.
    fs::permissions(outside / "a.png", fs::perms(0640));
    fs::create_directories(root / "Apps");
    for (const auto& [rel, content] : c.before) {
      fs::create_directories((root / rel).parent_path());
      test::write_file(root / rel, content);
    }
    // Links are made after the regular files, with their parent folders created first when needed.
    for (const std::string& rel : c.links) {
      fs::create_directories((root / rel).parent_path());
      fs::create_symlink(outside, root / rel);
    }
    const auto outside_before = tree_state(outside);

    ::testing::internal::CaptureStdout();
    relocate_misplaced_launcher(root);
    (void)::testing::internal::GetCapturedStdout();

    EXPECT_EQ(tree_state(outside), outside_before);
    for (const auto& [rel, want] : c.after) {
      EXPECT_EQ(state_of(root / rel).value_or(kGone), want) << rel;
    }
    for (const std::string& rel : c.links) {
      // A link may stay where it was or be moved into the hub under the same name below Apps, for
      // example Apps/www/linked becoming Apps/lumo-hub/www/linked. Either way it must still be a
      // link.
      const fs::path now =
          fs::exists(fs::symlink_status(root / rel))
              ? root / rel
              : root / "Apps" / "lumo-hub" / fs::path(rel).lexically_relative("Apps");
      EXPECT_TRUE(fs::is_symlink(now)) << rel;
    }
  }
}

// Folders and files already inside the hub gain execute bits but keep their other bits, such as
// the 0700 folder and the 0600 file here.
TEST(LauncherRepair, EverythingInTheLauncherFolderBecomesExecutable) {
  test::TempDir root;
  test::write_file(root / "Apps" / "00_lumo_hub.sh", "h");
  test::write_file(root / "Apps" / "lumo-hub" / "www" / "js" / "app.js", "js");
  fs::permissions(root / "Apps" / "lumo-hub" / "www" / "js", fs::perms(0700));
  fs::permissions(root / "Apps" / "lumo-hub" / "www" / "js" / "app.js", fs::perms(0600));
  ::testing::internal::CaptureStdout();
  relocate_misplaced_launcher(root.path());
  (void)::testing::internal::GetCapturedStdout();
  const fs::path hub = root / "Apps" / "lumo-hub";
  // umask cannot be read without setting it, so it is set to 0 and the old value is put straight
  // back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Only execute bits the umask allows are expected; with umask 022 this is 0111, so the folder
  // becomes 0711 and the file 0711.
  const auto x = static_cast<fs::perms>(0111 & ~mask);
  EXPECT_EQ(fs::status(hub / "www" / "js").permissions(), fs::perms(0700) | x);
  EXPECT_EQ(fs::status(hub / "www" / "js" / "app.js").permissions(), fs::perms(0600) | x);
  EXPECT_EQ(fs::status(hub / "00_lumo_hub.sh").permissions() & x, x);
}

}  // namespace
}  // namespace lumo
