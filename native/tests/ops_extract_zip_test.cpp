#include "ops/extract_zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_tree.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::ZipFixtureEntry;

// Every case runs with the system's unzip and with none, so both ways are held to one result.
const char* const kUnzipPrograms[] = {"unzip", "lumo-no-such-unzip"};

class ExtractZip : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path zip = dir / "archive.zip";
  fs::path dest = dir / "out" / "dest";

  ExtractOutcome extract(const char* unzip) {
    ExtractOptions options;
    options.unzip_program = unzip;
    return extract_zip_archive(zip, dest, options);
  }
};

TEST_F(ExtractZip, UnpacksFoldersNamesAndModesEitherWay) {
  test::make_zip(
      zip, {ZipFixtureEntry::folder("game/"), ZipFixtureEntry::file("game/saves/slot.sav", "save"),
            ZipFixtureEntry::file("game/Trò chơi.txt", "chữ"),
            ZipFixtureEntry::file("game/run.sh", "#!/bin/sh\n", 0755),
            ZipFixtureEntry::file("top.txt", "new")});
  for (const char* unzip : kUnzipPrograms) {
    SCOPED_TRACE(unzip);
    fs::remove_all(dir / "out");
    test::build_tree(dest, {{"top.txt", "old"}});
    const ExtractOutcome outcome = extract(unzip);
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().message;
    EXPECT_EQ(outcome.unpacked_by_unzip, std::string(unzip) == "unzip");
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

TEST_F(ExtractZip, HostileArchivesWriteNothingOutsideEitherWay) {
  const std::vector<std::pair<const char*, std::vector<ZipFixtureEntry>>> cases = {
      {"zip-slip name",
       {ZipFixtureEntry::file("ok.txt", "x"), ZipFixtureEntry::file("../evil.sh", "x")}},
      {"absolute name", {ZipFixtureEntry::file((dir / "abs.txt").native(), "x")}},
      {"link out, then a file through it",
       {ZipFixtureEntry::link("out", "../.."), ZipFixtureEntry::file("out/planted.txt", "x")}},
      {"link out alone", {ZipFixtureEntry::link("escape", "../../outside")}},
  };
  for (const auto& [name, entries] : cases) {
    for (const char* unzip : kUnzipPrograms) {
      SCOPED_TRACE(std::string(name) + " with " + unzip);
      fs::remove_all(dir / "out");
      test::make_zip(zip, entries);
      EXPECT_FALSE(extract(unzip).status.ok());
      std::vector<std::string> top;
      for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename());
      std::sort(top.begin(), top.end());
      EXPECT_EQ(top, (std::vector<std::string>{"archive.zip", "out"}));
      EXPECT_EQ(test::read_tree(dir / "out"),
                (std::map<std::string, std::string>{{"dest", "dir"}}));
    }
  }
}

TEST_F(ExtractZip, DamagedArchiveFailsEitherWay) {
  const std::string data(8192, 'D');
  test::make_zip(zip, {ZipFixtureEntry::file("data.bin", data)}, {.store = true});
  std::string bytes = test::read_file(zip);
  bytes[bytes.find(data) + 100] = 'X';
  test::write_file(zip, bytes);
  for (const char* unzip : kUnzipPrograms) {
    SCOPED_TRACE(unzip);
    fs::remove_all(dir / "out");
    EXPECT_FALSE(extract(unzip).status.ok());
  }
}

TEST_F(ExtractZip, NotAnArchiveFails) {
  test::write_file(zip, "not a zip at all");
  for (const char* unzip : kUnzipPrograms) EXPECT_FALSE(extract(unzip).status.ok()) << unzip;
}

}  // namespace
}  // namespace lumo
