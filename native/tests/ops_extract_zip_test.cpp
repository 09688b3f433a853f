/*
 * Builds zips in a temporary folder with make_zip or write_raw_zip, extracts them into out/dest
 * with extract_zip_archive, and checks the status, the kind of fault and the resulting tree.
 * Unsafe, damaged or non-zip archives must fail and leave earlier files and anything outside dest
 * unchanged, while ordinary archives unpack names, folders and modes.
 */
#include "ops/extract_zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_tree.h"
#include "hostile_archives.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::ZipFixtureEntry;

class ExtractZip : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path zip = dir / "archive.zip";
  // dest sits two levels under the temp folder, so removing "out" resets a case and a listing of
  // the temp folder shows anything created beside it.
  fs::path dest = dir / "out" / "dest";

  ExtractOutcome extract() { return extract_zip_archive(zip, dest); }
};

// Modes appear in decimal: 420 is 0644, used when no mode is given, and 493 is the 0755 given to
// run.sh; the non-ASCII name must come through unchanged.
TEST_F(ExtractZip, UnpacksFoldersNamesAndModes) {
  test::make_zip(
      zip, {ZipFixtureEntry::folder("game/"), ZipFixtureEntry::file("game/saves/slot.sav", "save"),
            ZipFixtureEntry::file("game/Trò chơi.txt", "chữ"),
            ZipFixtureEntry::file("game/run.sh", "#!/bin/sh\n", 0755),
            ZipFixtureEntry::file("top.txt", "new")});
  {
    // A file already in dest is replaced by the archive's copy ("old" becomes "new").
    test::build_tree(dest, {{"top.txt", "old"}});
    const ExtractOutcome outcome = extract();
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().message;
    const std::map<std::string, std::string> want = {
        {"game", "dir"},
        {"game/saves", "dir"},
        {"game/saves/slot.sav", "file:420:save"},
        {"game/Trò chơi.txt", "file:420:chữ"},
        {"game/run.sh", "file:493:#!/bin/sh\n"},
        {"top.txt", "file:420:new"},
    };
    EXPECT_EQ(test::read_tree(dest), want);
  }
}

// Each name that leaves dest, whether by "..", by an absolute path or through a link, must be
// refused as unsafe_entry before anything is written.
TEST_F(ExtractZip, HostileArchivesWriteNothingAnywhere) {
  const std::vector<std::pair<const char*, std::vector<ZipFixtureEntry>>> cases = {
      {"zip-slip name",
       {ZipFixtureEntry::file("ok.txt", "x"), ZipFixtureEntry::file("../evil.sh", "x")}},
      {"absolute name", {ZipFixtureEntry::file((dir / "abs.txt").native(), "x")}},
      {"link out, then a file through it",
       {ZipFixtureEntry::link("out", "../.."), ZipFixtureEntry::file("out/planted.txt", "x")}},
      {"link out alone", {ZipFixtureEntry::link("escape", "../../outside")}},
  };
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    // Clears what the previous case could have made, so the listing below judges only this
    // archive.
    fs::remove_all(dir / "out");
    test::make_zip(zip, entries);
    const ExtractOutcome outcome = extract();
    EXPECT_FALSE(outcome.status.ok());
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->fault, ZipFault::unsafe_entry);
    // A refused archive leaves not even the destination folder behind.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"archive.zip"}));
  }
}

// The shared hostile-archive table through the explorer's extraction.
TEST_F(ExtractZip, HostileArchiveTableNeverReachesOutside) {
  const fs::path outside = dir / "out" / "outside";
  // A case can hold several archives extracted one after another into the same dest: every one
  // except the last must succeed, and the last must fail only when last_refused is set.
  for (const test::HostileArchiveCase& c : test::hostile_archive_cases(1)) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir / "out");
    // Rewritten after the remove_all, so each case begins with exactly one file outside.
    test::write_file(outside / "secret.txt", test::kSecret);
    for (std::size_t n = 0; n < c.archives.size(); ++n) {
      test::write_raw_zip(zip, c.archives[n]);
      const ExtractOutcome outcome = extract();
      if (n + 1 < c.archives.size()) {
        ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().message;
      } else if (c.last_refused) {
        EXPECT_FALSE(outcome.status.ok());
        EXPECT_TRUE(outcome.failure.has_value());
      }
    }
    EXPECT_EQ(test::read_file(outside / "secret.txt"), test::kSecret);
    // Exactly one entry means nothing was planted beside the secret.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    if (fs::exists(dest)) {
      EXPECT_EQ(test::links_leaving(dest), std::vector<std::string>{});
    }
  }
}

TEST_F(ExtractZip, DamagedArchiveFailsAndLeavesTheOldFile) {
  const std::string data(8192, 'D');
  // Stored uncompressed, so the data appears as-is in the file, and find locates it to change one
  // byte 100 characters in.
  test::make_zip(zip, {ZipFixtureEntry::file("data.bin", data)}, {.store = true});
  std::string bytes = test::read_file(zip);
  bytes[bytes.find(data) + 100] = 'X';
  test::write_file(zip, bytes);
  test::build_tree(dest, {{"data.bin", "the good copy"}});
  const ExtractOutcome outcome = extract();
  EXPECT_FALSE(outcome.status.ok());
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->fault, ZipFault::damaged);
  EXPECT_EQ(outcome.failure->entry, "data.bin");
  // The failure names the damaged entry, and the good copy already in dest is left in place.
  EXPECT_EQ(test::read_tree(dest),
            (std::map<std::string, std::string>{{"data.bin", "file:420:the good copy"}}));
}

TEST_F(ExtractZip, NotAnArchiveFails) {
  test::write_file(zip, "not a zip at all");
  const ExtractOutcome outcome = extract();
  EXPECT_FALSE(outcome.status.ok());
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->fault, ZipFault::not_zip);
  // A file that is not a zip fails as not_zip before dest is even created.
  EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace lumo
