// The unpacking code behind the runner's routes (upload with unzip and extract: install_zip;
// install-upload, store installs and the file app's self-update: install_app_zip), driven in this
// process over a disk that fails the nth write, flush or rename: every old file stays
// byte-identical, nothing is left over, and the reply names the failure.
#include "install/package_install.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fs/disk.h"
#include "posix/errno_text.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::ZipFixtureEntry;

// Every path below `root` with a file's bytes ("" for a folder or a link).
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    out[rel] = it->is_regular_file() && !it->is_symlink() ? test::read_file(it->path()) : "";
  }
  return out;
}

struct InstallCase {
  std::string label;
  std::string zip_name;
  std::vector<ZipFixtureEntry> entries;
  std::map<std::string, std::string> old_files;  // below the card
  std::map<std::string, std::string> new_files;  // below the card, after a successful run
  // Runs the route's unpacking with `disk`.
  Result<fs::path> (*run)(const fs::path& zip, const fs::path& root, Disk& disk);
};

std::vector<InstallCase> install_cases() {
  const std::string program(300000, 'p');
  return {
      {"extract over a folder",
       "pack.zip",
       {ZipFixtureEntry::file("save.sav", "new save"), ZipFixtureEntry::file("sub/a.txt", "new a"),
        ZipFixtureEntry::file("sub/b.txt", "added")},
       {{"Games/save.sav", "old save"}, {"Games/sub/a.txt", "old a"}, {"Games/keep", "k"}},
       {{"Games/save.sav", "new save"},
        {"Games/sub/a.txt", "new a"},
        {"Games/sub/b.txt", "added"},
        {"Games/keep", "k"}},
       [](const fs::path& zip, const fs::path& root, Disk& disk) {
         return install_zip(zip, root / "Games", root, disk);
       }},
      {"install an app over its older version",
       "demo.zip",
       {ZipFixtureEntry::file("bin/demo", program, 0755),
        ZipFixtureEntry::file("config.json", "{}")},
       {{"Apps/demo/bin/demo", "old program"}, {"Apps/demo/config.json", "{\"old\":1}"}},
       {{"Apps/demo/bin/demo", program}, {"Apps/demo/config.json", "{}"}},
       [](const fs::path& zip, const fs::path& root, Disk& disk) {
         return install_app_zip(zip, root / "Apps" / "demo", root, "demo.zip", disk);
       }},
      {"the file app's self-update",
       "lumo-file.zip",
       {ZipFixtureEntry::file("lumo-file/bin/lumo-file-runner64", program, 0755),
        ZipFixtureEntry::file("lumo-file/bin/lumo-file-native64", program + "n", 0755)},
       {{"Apps/lumo-file/bin/lumo-file-runner64", "old runner"},
        {"Apps/lumo-file/bin/lumo-file-native64", "old explorer"},
        {"Apps/lumo-file/bin/lumo-file-native32", "old 32-bit explorer"}},
       {{"Apps/lumo-file/bin/lumo-file-runner64", program},
        {"Apps/lumo-file/bin/lumo-file-native64", program + "n"}},
       [](const fs::path& zip, const fs::path& root, Disk& disk) {
         return install_app_zip(zip, root / "Apps" / "lumo-file", root, "lumo-file.zip", disk);
       }},
  };
}

TEST(PackageInstallFaults, AFailingWriteFlushOrRenameKeepsEveryOldFile) {
  const struct {
    DiskOp op;
    int err;
    std::string says;
  } faults[] = {{DiskOp::Write, ENOSPC, "thẻ nhớ đã đầy khi ghi "},
                {DiskOp::Fsync, EIO, errno_description(EIO)},
                {DiskOp::Rename, EIO, errno_description(EIO)}};
  for (const InstallCase& c : install_cases()) {
    test::TempDir scratch;
    const fs::path zip = scratch / c.zip_name;
    test::make_zip(zip, c.entries);
    for (const auto& fault : faults) {
      for (std::uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(c.label + ", op " + std::to_string(static_cast<int>(fault.op)) + " call " +
                     std::to_string(nth));
        test::TempDir card;
        for (const auto& [rel, bytes] : c.old_files) {
          fs::create_directories((card / rel).parent_path());
          test::write_file(card / rel, bytes);
        }
        const auto before = contents(card.path());
        FaultyDisk disk;
        disk.fail(fault.op, fault.err, nth);
        const auto installed = c.run(zip, card.path(), disk);
        if (installed) {
          // Past the last call, or a folder flush that failed: everything new is in.
          for (const auto& [rel, bytes] : c.new_files)
            EXPECT_EQ(test::read_file(card / rel), bytes);
          for (const auto& [rel, bytes] : contents(card.path()))
            EXPECT_EQ(rel.find(".lumo-"), std::string::npos) << rel;
          if (disk.failures() == 0) break;
          continue;
        }
        EXPECT_EQ(contents(card.path()), before);
        EXPECT_EQ(installed.error().message.rfind("Không thể giải nén file ZIP: ", 0), 0u)
            << installed.error().message;
        EXPECT_NE(installed.error().message.find(fault.says), std::string::npos)
            << installed.error().message;
      }
    }
  }
}

// The destination swapped for a link to a folder beside the card while the route writes: nothing
// is written through the link, whatever the outcome.
TEST(PackageInstallFaults, ADestinationSwappedForALinkMidwayIsNeverWrittenThrough) {
  test::TempDir world;
  const fs::path root = world / "SDCARD";
  const fs::path outside = world / "outside";
  const fs::path zip = world / "pack.zip";
  test::make_zip(zip,
                 {ZipFixtureEntry::file("a.txt", std::string(100000, 'a')),
                  ZipFixtureEntry::file("sub/b.txt", "b"), ZipFixtureEntry::file("c.txt", "c")});
  for (const DiskOp op : {DiskOp::Write, DiskOp::Rename}) {
    for (std::uint64_t nth = 1; nth <= 4; ++nth) {
      SCOPED_TRACE("call " + std::to_string(nth));
      fs::remove_all(root);
      fs::remove_all(outside);
      fs::create_directories(root / "Games" / "sub");
      fs::create_directories(outside / "sub");
      test::write_file(outside / "canary.txt", "canary");
      test::write_file(outside / "sub" / "b.txt", "outside b");
      const auto outside_before = contents(outside);
      FaultyDisk disk;
      disk.before(op, nth, [&] {
        fs::rename(root / "Games", root / "Moved");
        fs::create_directory_symlink(outside, root / "Games");
      });
      (void)install_zip(zip, root / "Games", root, disk);
      EXPECT_EQ(contents(outside), outside_before);
    }
  }
}

// An app folder swapped for a link while its package goes into place: the programs are made
// runnable in the folder that was unpacked into, and nothing the link leads to changes its mode.
TEST(PackageInstallFaults, AnAppFolderSwappedForALinkIsNotMadeRunnableThroughIt) {
  test::TempDir dir;
  const fs::path root = dir / "card";
  const fs::path outside = dir / "outside";
  fs::create_directories(root / "Apps" / "demo");
  test::write_file(outside / "tool.bin", "someone else's");
  fs::permissions(outside / "tool.bin", fs::perms(0644));
  const fs::path zip = dir / "demo.zip";
  test::make_zip(zip, {ZipFixtureEntry::file("bin/demo", "program", 0644)});
  FaultyDisk disk;
  disk.before(DiskOp::Rename, 1, [&] {
    fs::rename(root / "Apps" / "demo", root / "Apps" / "moved");
    fs::create_directory_symlink(outside, root / "Apps" / "demo");
  });
  ASSERT_TRUE(install_app_zip(zip, root / "Apps" / "demo", root, "demo.zip", disk));
  EXPECT_EQ(fs::status(outside / "tool.bin").permissions(), fs::perms(0644));
  EXPECT_EQ(
      fs::status(root / "Apps" / "moved" / "bin" / "demo").permissions() & fs::perms::owner_exec,
      fs::perms::owner_exec);
}

}  // namespace
}  // namespace lumo
