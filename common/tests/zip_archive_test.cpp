#include "zip/zip_archive.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fs/disk.h"
#include "fs/sweep.h"
#include "hostile_archives.h"
#include "posix/errno_text.h"
#include "raw_zip.h"
#include "test_support.h"
#include "utf8_locale.h"
#include "zip_fixture.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::ZipFixtureEntry;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Every path below `root`, relative, folders with a trailing "/", links as "name -> target".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      rel += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      rel += "/";
    out.insert(rel);
  }
  return out;
}

// Every path below `root` with what it holds: a file's bytes (a size and hash when long), nothing
// for a link (its target is in the path) or a folder.
std::string digest(const std::string& bytes) {
  if (bytes.size() <= 64) return bytes;
  return std::to_string(bytes.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>{}(bytes));
}

std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : tree(root)) {
    const fs::path path = root / rel.substr(0, rel.find(" -> "));
    if (rel.find(" -> ") != std::string::npos || rel.ends_with("/"))
      out[rel] = "";
    else
      out[rel] = digest(test::read_file(path));
  }
  return out;
}

void flip_byte_of(const fs::path& archive, const std::string& payload) {
  std::string bytes = test::read_file(archive);
  const std::size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  bytes[at + payload.size() / 2] ^= 0x20;
  test::write_file(archive, bytes);
}

// Unpacks `archive` into `destination` in a child process killed just before the nth call of
// `op`, then runs the start-up sweep there as the next start would: kKilled when the kill came,
// 0 when the run ended by itself successfully, anything else when it failed.
constexpr int kKilled = 3;
int unpack_killed_before(const fs::path& archive_path, const fs::path& destination, DiskOp op,
                         std::uint64_t nth, bool sync_files) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    Result<ZipArchive> archive = ZipArchive::open(archive_path);
    FaultyDisk disk;
    disk.before(op, nth, [] { ::_exit(kKilled); });
    ZipExtractOptions options;
    options.disk = &disk;
    options.sync_files = sync_files;
    ::_exit(archive && archive->extract_to(destination, options).ok() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  (void)sweep_temporaries(destination, std::chrono::system_clock::now() + std::chrono::seconds(5));
  return WEXITSTATUS(status);
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  fs::path zip() const { return dir_ / "archive.zip"; }
  fs::path dest() const { return dir_ / "dest"; }
  test::TempDir dir_;
};

TEST_F(ZipArchiveTest, UnpacksFoldersNamesModesAndTimes) {
  const std::string big = random_bytes(700 * 1024, 1);
  test::make_zip(zip(), {
                            ZipFixtureEntry::file("top.txt", "hello"),
                            ZipFixtureEntry::file("a/b/c/deep.bin", big),
                            ZipFixtureEntry::file("Tiếng Việt/ảnh 日本.txt", "utf8"),
                            ZipFixtureEntry::file("bin/tool", "#!/bin/sh\n", 0755),
                            ZipFixtureEntry::file("readonly.txt", "ro", 0444),
                            ZipFixtureEntry::file("setuid", "s", 04755),
                            ZipFixtureEntry::folder("locked/", 0555),
                            ZipFixtureEntry::file("locked/inside.txt", "in"),
                            ZipFixtureEntry::folder("empty/"),
                            ZipFixtureEntry::folder("sub/"),
                            ZipFixtureEntry::file("sub/target.txt", "t"),
                            ZipFixtureEntry::link("sub/link", "target.txt"),
                            ZipFixtureEntry::link("up", "sub/../top.txt"),
                        });
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(archive
                  ->for_each_entry([&](const ZipEntry& entry) {
                    entries.push_back(entry);
                    return true;
                  })
                  .ok());
  ASSERT_EQ(entries.size(), 13u);
  EXPECT_EQ(entries[1].size, big.size());
  EXPECT_EQ(entries[2].name, "Tiếng Việt/ảnh 日本.txt");
  EXPECT_EQ(entries[11].kind, ZipEntryKind::symlink);
  EXPECT_TRUE(archive->test().ok());

  const Status done = archive->extract_to(dest());
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(tree(dest()), (std::set<std::string>{
                              "top.txt", "a/", "a/b/", "a/b/c/", "a/b/c/deep.bin", "Tiếng Việt/",
                              "Tiếng Việt/ảnh 日本.txt", "bin/", "bin/tool", "readonly.txt",
                              "setuid", "locked/", "locked/inside.txt", "empty/", "sub/",
                              "sub/target.txt", "sub/link -> target.txt", "up -> sub/../top.txt"}));
  EXPECT_EQ(test::read_file(dest() / "a/b/c/deep.bin"), big);
  EXPECT_EQ(test::read_file(dest() / "sub/link"), "t");
  EXPECT_EQ(mode_of(dest() / "bin/tool"), 0755u);
  EXPECT_EQ(mode_of(dest() / "readonly.txt"), 0444u);
  EXPECT_EQ(mode_of(dest() / "setuid"), 0755u);  // set-id bits are never restored
  EXPECT_EQ(mode_of(dest() / "locked"), 0555u);
  EXPECT_EQ(test::read_file(dest() / "locked/inside.txt"), "in");
  struct stat info {};
  ASSERT_EQ(::stat((dest() / "top.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1700000000);
  fs::permissions(dest() / "locked", fs::perms::owner_all);  // so the folder can be removed
}

TEST_F(ZipArchiveTest, ReplacesExistingFilesButNeverWritesThroughOrOverALink) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  test::write_file(outside / "secret.txt", "secret");
  fs::create_directories(dest());
  test::write_file(dest() / "old.txt", "old contents that are longer");
  test::write_file(dest() / "keep.txt", "untouched");
  fs::create_symlink(outside / "secret.txt", dest() / "points-out.txt");
  fs::create_directory_symlink(outside, dest() / "linked");

  test::make_zip(zip(), {ZipFixtureEntry::file("old.txt", "new")});
  ASSERT_TRUE(ZipArchive::open(zip())->extract_to(dest()).ok());
  EXPECT_EQ(test::read_file(dest() / "old.txt"), "new");
  EXPECT_EQ(test::read_file(dest() / "keep.txt"), "untouched");

  // A file over a link on the card, or one through a linked folder, refuses the whole archive
  // before anything is written.
  for (const std::string name : {"points-out.txt", "linked/secret.txt", "linked/new.txt"}) {
    SCOPED_TRACE(name);
    test::make_zip(zip(), {ZipFixtureEntry::file("first.txt", "x"),
                           ZipFixtureEntry::file(name, "overwritten")});
    const ZipStatus through = ZipArchive::open(zip())->extract_to(dest());
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.failure().fault, ZipFault::unsafe_entry);
    EXPECT_EQ(through.failure().entry, name);
    EXPECT_FALSE(fs::exists(dest() / "first.txt"));
    EXPECT_TRUE(fs::is_symlink(dest() / "points-out.txt"));
    EXPECT_EQ(test::read_file(outside / "secret.txt"), "secret");
    EXPECT_EQ(tree(outside), std::set<std::string>{"secret.txt"});
  }
}

struct HostileCase {
  const char* label;
  std::vector<ZipFixtureEntry> entries;
  const char* why;
};

TEST_F(ZipArchiveTest, RefusesHostileArchivesBeforeWritingAnything) {
  const std::vector<HostileCase> cases = {
      {"zip slip",
       {ZipFixtureEntry::file("ok.txt", "x"), ZipFixtureEntry::file("../evil.sh", "x")},
       "climbs"},
      {"slip inside a path", {ZipFixtureEntry::file("a/b/../../../evil", "x")}, "climbs"},
      {"absolute", {ZipFixtureEntry::file("/tmp/evil", "x")}, "absolute"},
      {"link out", {ZipFixtureEntry::link("out", "../..")}, "leaves the destination"},
      {"link out from a folder", {ZipFixtureEntry::link("a/b/out", "../../../x")}, "leaves"},
      {"absolute link", {ZipFixtureEntry::link("etc", "/etc")}, "absolute path"},
      {"link out then a file through it",
       {ZipFixtureEntry::link("out", ".."), ZipFixtureEntry::file("out/evil", "x")},
       "leaves the destination"},
      {"file under a link that stays inside",
       {ZipFixtureEntry::folder("real/"), ZipFixtureEntry::link("in", "real"),
        ZipFixtureEntry::file("in/x", "x")},
       "under the link in"},
      {"file before the link it goes through",
       {ZipFixtureEntry::file("in/x", "x"), ZipFixtureEntry::link("in", "real")},
       "under the link in"},
      {"stepping back out of a link",
       {ZipFixtureEntry::link("self", "."), ZipFixtureEntry::link("esc", "self/..")},
       "another link"},
  };
  const fs::path parent = dir_.path();
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest());
    test::make_zip(zip(), c.entries);
    Result<ZipArchive> archive = ZipArchive::open(zip());
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    const Status safe = archive->check_safety();
    ASSERT_FALSE(safe.ok());
    EXPECT_NE(safe.error().message.find(c.why), std::string::npos) << safe.error().message;
    EXPECT_FALSE(archive->test().ok());
    EXPECT_FALSE(archive->extract_to(dest()).ok());
    EXPECT_TRUE(!fs::exists(dest()) || fs::is_empty(dest()));
    EXPECT_EQ(tree(parent), std::set<std::string>{"archive.zip"});
  }
}

TEST_F(ZipArchiveTest, ADamagedEntryFailsAndReplacesNothing) {
  const std::string good = random_bytes(64 * 1024, 2);
  const std::string damaged = random_bytes(64 * 1024, 3);
  test::make_zip(
      zip(), {ZipFixtureEntry::file("good.bin", good), ZipFixtureEntry::file("bad.bin", damaged)},
      {.store = true});
  flip_byte_of(zip(), damaged);
  fs::create_directories(dest());
  test::write_file(dest() / "bad.bin", "the previous good copy");

  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());
  const Status tested = archive->test();
  ASSERT_FALSE(tested.ok());
  EXPECT_NE(tested.error().message.find("bad.bin"), std::string::npos);
  EXPECT_NE(tested.error().message.find("CRC"), std::string::npos) << tested.error().message;

  // Tested first or not, nothing at all is written: the good entry before the damaged one is
  // not kept either, and no temporary file is left.
  for (const bool test_first : {true, false}) {
    ZipExtractOptions options;
    options.test_first = test_first;
    const ZipStatus unpacked = archive->extract_to(dest(), options);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.failure().fault, ZipFault::damaged);
    EXPECT_EQ(unpacked.failure().entry, "bad.bin");
    EXPECT_EQ(tree(dest()), std::set<std::string>{"bad.bin"});
    EXPECT_EQ(test::read_file(dest() / "bad.bin"), "the previous good copy");
  }
}

TEST_F(ZipArchiveTest, OpenSaysWhyItCannotRead) {
  EXPECT_TRUE(ZipArchive::open(dir_ / "missing.zip").error().not_found());
  test::write_file(zip(), std::string(200000, 'x'));
  EXPECT_FALSE(ZipArchive::open(zip()).ok());
  test::make_zip(zip(), {ZipFixtureEntry::file("a.txt", random_bytes(4096, 4))});
  std::string bytes = test::read_file(zip());
  test::write_file(zip(), bytes.substr(0, bytes.size() / 2));  // cut off: no central directory
  EXPECT_FALSE(ZipArchive::open(zip()).ok() && ZipArchive::open(zip())->test().ok());
  EXPECT_FALSE(ZipArchive::open(dir_.path()).ok());
}

// A relative destination lies below the working folder, made as needed like any other.
TEST_F(ZipArchiveTest, ARelativeDestinationLiesBelowTheWorkingFolder) {
  test::make_zip(zip(), {ZipFixtureEntry::file("a.txt", "a")});
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());
  const fs::path was = fs::current_path();
  fs::current_path(dir_.path());
  const ZipStatus one = archive->extract_to("one");
  const ZipStatus two = archive->extract_to("two/deeper");
  fs::current_path(was);
  ASSERT_TRUE(one.ok()) << one.error().message;
  ASSERT_TRUE(two.ok()) << two.error().message;
  EXPECT_EQ(test::read_file(dir_ / "one" / "a.txt"), "a");
  EXPECT_EQ(test::read_file(dir_ / "two" / "deeper" / "a.txt"), "a");
}

TEST_F(ZipArchiveTest, Zip64RecordsAreRead) {
  const std::string data = random_bytes(100 * 1024, 5);
  test::make_zip(zip(), {ZipFixtureEntry::file("big/one.bin", data)}, {.zip64 = true});
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  ASSERT_TRUE(archive->extract_to(dest()).ok());
  EXPECT_EQ(test::read_file(dest() / "big/one.bin"), data);
}

TEST_F(ZipArchiveTest, PlacementRenamesAndSkipsAndProgressCountsUnpackedEntries) {
  test::make_zip(zip(), {ZipFixtureEntry::folder("lumo-file/"),
                         ZipFixtureEntry::file("lumo-file/bin/prog", "p", 0755),
                         ZipFixtureEntry::file("../skipped", "x"),
                         ZipFixtureEntry::file("lumo-file/launch.sh", "l", 0755)});
  ZipExtractOptions options;
  options.placement = [](const ZipEntry& entry) -> std::optional<std::string> {
    const std::string prefix = "lumo-file/";
    if (entry.name.rfind("..", 0) == 0) return std::nullopt;
    if (entry.name.rfind(prefix, 0) == 0) return entry.name.substr(prefix.size());
    return entry.name;
  };
  std::vector<std::size_t> progress;
  options.progress = [&](std::size_t index, std::size_t count) {
    EXPECT_EQ(count, 4u);
    progress.push_back(index);
  };
  Result<ZipArchive> archive = ZipArchive::open(zip());
  EXPECT_FALSE(archive->check_safety().ok());
  EXPECT_TRUE(archive->check_safety(options.placement).ok());
  ASSERT_TRUE(archive->extract_to(dest(), options).ok());
  EXPECT_EQ(tree(dest()), (std::set<std::string>{"bin/", "bin/prog", "launch.sh"}));
  EXPECT_EQ(progress, (std::vector<std::size_t>{1, 3}));

  // A failure putting a file in place names the entry as stored, not the path it was given.
  fs::remove_all(dest());
  FaultyDisk disk;
  disk.fail(DiskOp::Rename, EIO, 1);
  options.disk = &disk;
  options.progress = nullptr;
  const ZipStatus failed = archive->extract_to(dest(), options);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure().entry, "lumo-file/launch.sh");
  EXPECT_FALSE(fs::exists(dest()));
}

// Every hostile archive of the shared table, alone or after the archive it builds on: the last
// one is refused before anything is written, and nothing outside the destination is reached, now
// or through a link left behind. The same with the directory read one entry at a time, so a link
// and an entry that goes through it are never read together.
TEST_F(ZipArchiveTest, HostileArchiveTableNeverReachesOutside) {
  const fs::path outside = dir_ / "outside";
  for (const WindowLimits windows : {WindowLimits{}, WindowLimits{.entries = 1}}) {
    for (const test::HostileArchiveCase& c : test::hostile_archive_cases(1)) {
      SCOPED_TRACE(c.label + ", windows of " + std::to_string(windows.entries));
      fs::remove_all(dest());
      fs::remove_all(outside);
      fs::create_directories(outside);
      test::write_file(outside / "secret.txt", test::kSecret);
      for (std::size_t n = 0; n < c.archives.size(); ++n) {
        test::write_raw_zip(zip(), c.archives[n]);
        const auto before = tree(dest().parent_path());
        Result<ZipArchive> archive = ZipArchive::open(zip(), nullptr, windows);
        ASSERT_TRUE(archive.ok()) << archive.error().message;
        const ZipStatus unpacked = archive->extract_to(dest());
        if (n + 1 < c.archives.size()) {
          ASSERT_TRUE(unpacked.ok()) << unpacked.error().message;
        } else if (c.last_refused) {
          ASSERT_FALSE(unpacked.ok());
          EXPECT_EQ(tree(dest().parent_path()), before);
        }
      }
      EXPECT_EQ(test::read_file(outside / "secret.txt"), test::kSecret);
      EXPECT_EQ(tree(outside), std::set<std::string>{"secret.txt"});
      if (fs::exists(dest())) {
        EXPECT_EQ(test::links_leaving(dest()), std::vector<std::string>{});
      }
    }
  }
}

std::uint64_t read_le(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

void write_le(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string le(std::uint64_t value, int width) {
  std::string out(static_cast<std::size_t>(width), '\0');
  write_le(out, 0, value, width);
  return out;
}

// The archive (ending in a plain end record without comment) with ZIP64 end records instead, as
// writers put them when an archive has too many entries or bytes for the plain one.
std::string with_zip64_end_records(const std::string& archive) {
  const std::size_t end = archive.size() - 22;
  const std::uint64_t count = read_le(archive, end + 10, 2);
  const std::uint64_t size = read_le(archive, end + 12, 4);
  const std::uint64_t offset = read_le(archive, end + 16, 4);
  return archive.substr(0, end) + "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 8) +
         le(count, 8) + le(count, 8) + le(size, 8) + le(offset, 8) + "PK\x06\x07" + le(0, 4) +
         le(end, 8) + le(1, 4) + "PK\x05\x06" + le(0, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) +
         le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
}

// The directory is read a window of entries at a time. Whatever the windows' bounds (in entries
// or in bytes), with data in front of the archive (a self-extractor's program) or ZIP64 end
// records, the same entries come out and unpack to the same tree.
TEST_F(ZipArchiveTest, TheDirectoryReadInWindowsGivesTheSameArchive) {
  std::vector<ZipFixtureEntry> entries;
  for (int i = 0; i < 300; ++i) {
    entries.push_back(
        ZipFixtureEntry::file("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                              "data " + std::to_string(i)));
  }
  entries.push_back(ZipFixtureEntry::folder("d3/", 0700));
  entries.push_back(ZipFixtureEntry::link("d1/l", "f1.txt"));
  test::make_zip(zip(), entries);
  const std::string plain = test::read_file(zip());
  Result<ZipArchive> whole = ZipArchive::open(zip());
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  ASSERT_TRUE(whole->extract_to(dir_ / "expected").ok());
  const auto expected = contents(dir_ / "expected");
  ASSERT_EQ(expected.size(), 300u + 7u + 1u);

  const struct {
    const char* label;
    std::string bytes;
  } archives[] = {
      {"plain", plain},
      {"data in front", std::string(5000, '#') + plain},
      {"ZIP64 end records", with_zip64_end_records(plain)},
  };
  const WindowLimits limits[] = {
      {.entries = 1}, {.entries = 7}, {.entries = 4096, .bytes = 300}, {}};
  for (const auto& a : archives) {
    test::write_file(zip(), a.bytes);
    for (const WindowLimits& windows : limits) {
      SCOPED_TRACE(std::string(a.label) + ", windows of " + std::to_string(windows.entries) +
                   " entries, " + std::to_string(windows.bytes) + " bytes");
      fs::remove_all(dest());
      Result<ZipArchive> archive = ZipArchive::open(zip(), nullptr, windows);
      ASSERT_TRUE(archive.ok()) << archive.error().message;
      const ZipStatus unpacked = archive->extract_to(dest());
      ASSERT_TRUE(unpacked.ok()) << unpacked.error().message;
      EXPECT_EQ(contents(dest()), expected);
    }
  }
}

// Records whose lengths do not tile the directory the end record declares, or a count that does
// not match: the archive is refused as no ZIP archive, and nothing is written.
TEST_F(ZipArchiveTest, ADirectoryThatDoesNotAddUpIsRefusedWithNothingWritten) {
  std::vector<ZipFixtureEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back(ZipFixtureEntry::file("f" + std::to_string(i), "data " + std::to_string(i)));
  test::make_zip(zip(), entries, {.store = true});
  const std::string good = test::read_file(zip());
  std::vector<std::size_t> records;
  for (std::size_t at = good.find("PK\x01\x02"); at != std::string::npos;
       at = good.find("PK\x01\x02", at + 1))
    records.push_back(at);
  ASSERT_EQ(records.size(), 40u);
  const std::size_t end = good.size() - 22;
  const auto add = [](std::size_t at, int width, std::int64_t delta) {
    return [=](std::string& bytes) {
      write_le(
          bytes, at,
          static_cast<std::uint64_t>(static_cast<std::int64_t>(read_le(bytes, at, width)) + delta),
          width);
    };
  };
  const struct {
    const char* label;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"a name one byte longer than stored", add(records[20] + 28, 2, 1)},
      {"the last record's comment runs past the directory", add(records.back() + 32, 2, 100)},
      {"a record without its signature", add(records[9], 1, 1)},
      {"one entry fewer declared",
       [&](std::string& b) { add(end + 8, 2, -1)(b), add(end + 10, 2, -1)(b); }},
      {"one entry more declared",
       [&](std::string& b) { add(end + 8, 2, 1)(b), add(end + 10, 2, 1)(b); }},
      {"a directory one byte shorter than declared", add(end + 12, 4, -1)},
  };
  for (const auto& c : cases) {
    for (const WindowLimits windows : {WindowLimits{}, WindowLimits{.entries = 8}}) {
      SCOPED_TRACE(std::string(c.label) + ", windows of " + std::to_string(windows.entries));
      std::string bytes = good;
      c.damage(bytes);
      test::write_file(zip(), bytes);
      ZipFailure failure;
      Result<ZipArchive> archive = ZipArchive::open(zip(), &failure, windows);
      if (archive) {
        const ZipStatus unpacked = archive->extract_to(dest());
        ASSERT_FALSE(unpacked.ok());
        failure = unpacked.failure();
      }
      EXPECT_EQ(failure.fault, ZipFault::not_zip) << failure.text();
      EXPECT_FALSE(fs::exists(dest()));
    }
  }
}

// The archive is read again to write it: when the file changes after the check (overwritten in
// place while the run is under way), the run notices before anything is put in place, and nothing
// is left behind.
TEST_F(ZipArchiveTest, AnArchiveChangedAfterTheCheckPlacesNothing) {
  const auto files = [](const std::function<void(std::vector<test::RawZipEntry>&)>& change) {
    std::vector<test::RawZipEntry> entries;
    for (int i = 10; i < 30; ++i)
      entries.push_back(
          test::RawZipEntry::file("f" + std::to_string(i), "data of " + std::to_string(i)));
    if (change) change(entries);
    return test::raw_zip(entries);
  };
  const std::string checked = files(nullptr);
  const struct {
    const char* label;
    std::string swapped_in;  // the same length, so every offset stays valid
    const char* why;
  } cases[] = {
      {"an entry renamed", files([](std::vector<test::RawZipEntry>& e) { e[10].name = "g20"; }),
       "changed"},
      {"another size declared", files([](std::vector<test::RawZipEntry>& e) {
         e[10].data = "data of 2";
         e[11].data = "data of 21!";
       }),
       "changed"},
      {"a file turned into a link out", files([](std::vector<test::RawZipEntry>& e) {
         e[10] = test::RawZipEntry::link("f20", "../../abcd");
       }),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(c.swapped_in.size(), checked.size());
    fs::remove_all(dest());
    test::write_file(zip(), checked);
    Result<ZipArchive> archive = ZipArchive::open(zip(), nullptr, {.entries = 1});
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    ZipExtractOptions options;
    options.progress = [&](std::size_t index, std::size_t) {
      if (index == 0) {
        std::ofstream out(zip(), std::ios::binary | std::ios::in | std::ios::out);
        out.write(c.swapped_in.data(), static_cast<std::streamsize>(c.swapped_in.size()));
      }
    };
    const ZipStatus unpacked = archive->extract_to(dest(), options);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_NE(unpacked.failure().detail.find(c.why), std::string::npos) << unpacked.error().message;
    EXPECT_EQ(tree(dir_.path()), std::set<std::string>{"archive.zip"});
  }
}

TEST_F(ZipArchiveTest, HeadersTheReaderCannotHonourAreRefusedByName) {
  test::RawZipEntry encrypted = test::RawZipEntry::file("locked.txt", "ciphertext");
  encrypted.flags |= 1;
  test::RawZipEntry deflate64 = test::RawZipEntry::file("big.bin", "not really deflate64");
  deflate64.method = 9;
  test::RawZipEntry bad_crc = test::RawZipEntry::file("keep.txt", "damaged bytes");
  bad_crc.crc = 1234;
  test::RawZipEntry oversized = test::RawZipEntry::file("keep.txt", "more than it declares");
  oversized.size = 4;
  const struct {
    const char* label;
    test::RawZipEntry entry;
    ZipFault fault;
    const char* detail;
  } cases[] = {
      {"password", encrypted, ZipFault::encrypted, ""},
      {"Deflate64", deflate64, ZipFault::unsupported_method, "Deflate64"},
      {"wrong CRC", bad_crc, ZipFault::damaged, ""},
      {"inflates beyond its size", oversized, ZipFault::damaged, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest());
    fs::create_directories(dest());
    test::write_file(dest() / "keep.txt", "the good copy");
    test::write_raw_zip(zip(), {test::RawZipEntry::file("first.txt", "first"), c.entry});
    Result<ZipArchive> archive = ZipArchive::open(zip());
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    const ZipStatus unpacked = archive->extract_to(dest());
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.failure().fault, c.fault) << unpacked.error().message;
    EXPECT_EQ(unpacked.failure().entry, c.entry.name);
    EXPECT_NE(unpacked.failure().detail.find(c.detail), std::string::npos);
    EXPECT_EQ(tree(dest()), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(test::read_file(dest() / "keep.txt"), "the good copy");
  }
}

TEST_F(ZipArchiveTest, NamesAreUtf8AndPatternCharactersAreOrdinary) {
  test::RawZipEntry dos = test::RawZipEntry::file("R\x82SUM\x90.TXT", "cp437");
  dos.flags = 0;  // no UTF-8 flag, as Windows writes
  dos.host = 0;
  test::RawZipEntry unflagged_utf8 = test::RawZipEntry::file("Tr\xC3\xB2 ch\xC6\xA1i.txt", "utf8");
  unflagged_utf8.flags = 0;
  test::write_raw_zip(zip(), {dos, unflagged_utf8, test::RawZipEntry::file("*.txt", "star"),
                              test::RawZipEntry::file("a?b[c]", "pattern")});
  fs::create_directories(dest());
  test::write_file(dest() / "other.txt", "a sibling the pattern must not touch");
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  ASSERT_TRUE(archive->extract_to(dest()).ok());
  EXPECT_EQ(tree(dest()),
            (std::set<std::string>{"RéSUMÉ.TXT", "Trò chơi.txt", "*.txt", "a?b[c]", "other.txt"}));
  EXPECT_EQ(test::read_file(dest() / "other.txt"), "a sibling the pattern must not touch");
}

// An archive whose lists outgrow a tiny memory and go on in the spill file: the same path twice
// (the later entry stays), links, folder entries with modes, files over old ones in folders the
// entries alternate between. With a fault at any write, flush or rename, every old file is
// byte-identical, nothing the run made stays (no temporary, no folder); without, the tree is the
// one a run keeping its lists in memory makes.
TEST_F(ZipArchiveTest, ListsSpilledToTheCardKeepEveryPromise) {
  std::vector<ZipFixtureEntry> entries = {
      ZipFixtureEntry::folder("kept/", 0750),
      ZipFixtureEntry::file("kept/dup.txt", "first"),
      ZipFixtureEntry::folder("made/", 0700),
      ZipFixtureEntry::file("made/twice.txt", "one"),
      ZipFixtureEntry::folder("made/deep/", 0750),
      ZipFixtureEntry::file("made/deep/x.txt", "x"),
      ZipFixtureEntry::link("kept/l", "../fresh.txt"),
  };
  for (int i = 0; i < 24; ++i)
    entries.push_back(
        ZipFixtureEntry::file("f" + std::to_string(i % 4) + "/n" + std::to_string(i) + ".txt",
                              "new " + std::to_string(i)));
  entries.push_back(ZipFixtureEntry::file("kept/dup.txt", "second"));
  entries.push_back(ZipFixtureEntry::file("made/twice.txt", "two"));
  entries.push_back(ZipFixtureEntry::file("fresh.txt", random_bytes(70000, 21)));
  test::make_zip(zip(), entries);
  const auto put_old_files = [&] {
    fs::remove_all(dest());
    fs::create_directories(dest() / "kept");
    fs::create_directories(dest() / "f0");
    fs::create_directories(dest() / "f1");
    fs::permissions(dest() / "kept", fs::perms(0755));
    test::write_file(dest() / "kept" / "dup.txt", "old dup");
    fs::create_symlink("dup.txt", dest() / "kept" / "l");
    for (const char* name : {"f0/n0.txt", "f0/n4.txt", "f1/n5.txt", "f1/n13.txt"})
      test::write_file(dest() / name, std::string("old ") + name);
  };
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());

  put_old_files();
  const auto old_files = contents(dest());
  ASSERT_TRUE(archive->extract_to(dest()).ok());
  const auto in_memory = contents(dest());
  EXPECT_EQ(test::read_file(dest() / "kept" / "dup.txt"), "second");
  EXPECT_EQ(test::read_file(dest() / "made" / "twice.txt"), "two");
  EXPECT_EQ(mode_of(dest() / "kept"), 0750u);
  EXPECT_EQ(mode_of(dest() / "made"), 0700u);
  EXPECT_EQ(in_memory.count("kept/l -> ../fresh.txt"), 1u);

  const struct {
    DiskOp op;
    int err;
  } faults[] = {{DiskOp::Rename, EIO}, {DiskOp::Write, ENOSPC}, {DiskOp::Fsync, EIO}};
  for (const std::size_t memory : {std::size_t{64}, std::size_t{600}}) {
    for (const auto& fault : faults) {
      for (std::uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(::testing::Message() << "memory " << memory << ", op "
                                          << static_cast<int>(fault.op) << " call " << nth);
        put_old_files();
        FaultyDisk disk;
        disk.fail(fault.op, fault.err, nth);
        ZipExtractOptions options;
        options.disk = &disk;
        options.sync_files = true;
        options.spill_memory = memory;
        const ZipStatus unpacked = archive->extract_to(dest(), options);
        if (unpacked.ok()) {
          // A failed folder flush is no failed write.
          EXPECT_EQ(contents(dest()), in_memory);
          EXPECT_EQ(mode_of(dest() / "made"), 0700u);
          if (disk.failures() == 0) break;
          continue;
        }
        EXPECT_EQ(contents(dest()), old_files) << unpacked.error().message;
        EXPECT_EQ(mode_of(dest() / "kept"), 0755u);
        EXPECT_NE(unpacked.error().message.find(errno_description(fault.err)), std::string::npos)
            << unpacked.error().message;
      }
    }
  }
}

// Files already in the destination, and an archive that replaces three of them (in two folders),
// adds files beside them and in a new folder, and replaces a link with a link.
class ZipOverOldFilesTest : public ZipArchiveTest {
 protected:
  void SetUp() override {
    test::make_zip(zip(), {
                              ZipFixtureEntry::file("a.txt", "new a"),
                              ZipFixtureEntry::file("sub/b.txt", "new b"),
                              ZipFixtureEntry::file("sub/added.txt", "added"),
                              ZipFixtureEntry::file("fresh/x.txt", "new folder"),
                              ZipFixtureEntry::file("sub/deep/c.bin", random_bytes(100000, 11)),
                              ZipFixtureEntry::link("sub/l", "b.txt"),
                          });
  }
  void put_old_files() {
    fs::remove_all(dest());
    fs::create_directories(dest() / "sub" / "deep");
    test::write_file(dest() / "a.txt", "old a, longer than the new one");
    test::write_file(dest() / "sub" / "b.txt", "old b");
    test::write_file(dest() / "sub" / "deep" / "c.bin", random_bytes(50000, 12));
    test::write_file(dest() / "keep.txt", "not in the archive");
    fs::create_symlink("a.txt", dest() / "sub" / "l");
  }
  std::map<std::string, std::string> new_contents() const {
    std::map<std::string, std::string> out = old_;
    out.erase("sub/l -> a.txt");
    out["a.txt"] = "new a";
    out["sub/b.txt"] = "new b";
    out["sub/added.txt"] = "added";
    out["fresh/"] = "";
    out["fresh/x.txt"] = "new folder";
    out["sub/deep/c.bin"] = digest(random_bytes(100000, 11));
    out["sub/l -> b.txt"] = "";
    return out;
  }
  std::map<std::string, std::string> old_;
};

// One disk call failing, for every call of every kind a run makes: either the run succeeds (a
// failed folder flush is no failed write) with every new file in place, or it fails naming the
// errno, with every old file byte-identical and nothing left over.
TEST_F(ZipOverOldFilesTest, AFailingCallAnywhereLeavesEveryOldFileWhole) {
  put_old_files();
  old_ = contents(dest());
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());
  const struct {
    DiskOp op;
    int err;
  } faults[] = {{DiskOp::Write, ENOSPC}, {DiskOp::Fsync, EIO},    {DiskOp::Close, EIO},
                {DiskOp::Rename, EIO},   {DiskOp::Rename, EXDEV}, {DiskOp::Mkdir, ENOSPC}};
  for (const auto& fault : faults) {
    for (std::uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(fault.op)) + " call " +
                   std::to_string(nth));
      put_old_files();
      FaultyDisk disk;
      disk.fail(fault.op, fault.err, nth);
      ZipExtractOptions options;
      options.disk = &disk;
      options.sync_files = true;
      const ZipStatus unpacked = archive->extract_to(dest(), options);
      if (disk.failures() == 0) {
        ASSERT_TRUE(unpacked.ok()) << unpacked.error().message;
        EXPECT_EQ(contents(dest()), new_contents());
        ASSERT_GT(nth, 1u);
        break;
      }
      if (unpacked.ok()) {
        EXPECT_EQ(contents(dest()), new_contents());
        continue;
      }
      EXPECT_EQ(contents(dest()), old_);
      EXPECT_NE(unpacked.error().message.find(errno_description(fault.err)), std::string::npos)
          << unpacked.error().message;
      EXPECT_EQ(unpacked.failure().fault,
                fault.err == ENOSPC ? ZipFault::card_full : ZipFault::write_failed);
      const std::set<std::string> stored = {
          "", "a.txt", "sub/b.txt", "sub/added.txt", "fresh/x.txt", "sub/deep/c.bin", "sub/l"};
      EXPECT_EQ(stored.count(unpacked.failure().entry), 1u) << unpacked.failure().entry;
    }
  }
}

// A run killed before any rename or flush while putting the files in place: the start-up sweep
// puts every old file back (or, once the run had finished, removes the old copies), so every
// file holds either its old or its new bytes, every old file is back unless the run had finished,
// and no temporary is left.
TEST_F(ZipOverOldFilesTest, AKillWhilePuttingFilesInPlaceIsMendedByTheSweep) {
  put_old_files();
  old_ = contents(dest());
  const auto fresh = new_contents();
  for (const DiskOp op : {DiskOp::Rename, DiskOp::Fsync}) {
    for (std::uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth));
      put_old_files();
      const int status = unpack_killed_before(zip(), dest(), op, nth, true);
      ASSERT_TRUE(status == kKilled || status == 0) << status;
      const bool killed = status == kKilled;
      const auto now = contents(dest());
      if (!killed) {
        EXPECT_EQ(now, fresh);
        break;
      }
      bool all_old = true;
      for (const auto& [path, bytes] : now) {
        EXPECT_EQ(path.find(".lumo-"), std::string::npos) << path;
        const auto old = old_.find(path);
        const auto made = fresh.find(path);
        EXPECT_TRUE((old != old_.end() && old->second == bytes) ||
                    (made != fresh.end() && made->second == bytes))
            << path;
        if (old_.count(path) != 0 && old_.at(path) != bytes) all_old = false;
      }
      for (const auto& [path, bytes] : old_) {
        if (now.count(path) == 0) all_old = false;
      }
      // The old files all come back, unless the run got as far as removing them.
      EXPECT_TRUE(all_old || now == fresh);
    }
  }
}

// An archive that holds one name twice, over an old file, killed at each rename: the sweep gives
// back the old file, or the later entry once the run had finished; never the earlier entry, which
// the run had set aside over the old one.
TEST_F(ZipArchiveTest, AKillWithOneNameTwiceGivesBackTheOldFile) {
  test::make_zip(zip(),
                 {ZipFixtureEntry::file("sub/a.txt", "new 1"), ZipFixtureEntry::file("b.txt", "b"),
                  ZipFixtureEntry::file("sub/a.txt", "new 2")});
  for (std::uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("killed at rename " + std::to_string(nth));
    fs::remove_all(dest());
    fs::create_directories(dest() / "sub");
    test::write_file(dest() / "sub" / "a.txt", "old");
    const int status = unpack_killed_before(zip(), dest(), DiskOp::Rename, nth, false);
    ASSERT_TRUE(status == kKilled || status == 0) << status;
    const bool killed = status == kKilled;
    const auto now = contents(dest());
    if (!killed) {
      EXPECT_EQ(now, (std::map<std::string, std::string>{
                         {"b.txt", "b"}, {"sub/", ""}, {"sub/a.txt", "new 2"}}));
      break;
    }
    EXPECT_TRUE(now.at("sub/a.txt") == "old" || now.at("sub/a.txt") == "new 2")
        << now.at("sub/a.txt");
    for (const auto& [path, bytes] : now) EXPECT_EQ(path.find(".lumo-"), std::string::npos) << path;
  }
}

// One name twice, over an old file or in a folder the run makes, and a rename failing at each
// call: the run fails with the destination as it was (the new folder gone), or succeeds with the
// later entry.
TEST_F(ZipArchiveTest, OneNameTwiceIsTakenBackWholeWhereverItLies) {
  for (const std::string folder : {"old", "new"}) {
    test::make_zip(zip(), {ZipFixtureEntry::file(folder + "/a.txt", "new 1"),
                           ZipFixtureEntry::file("b.txt", "b"),
                           ZipFixtureEntry::file(folder + "/a.txt", "new 2")});
    Result<ZipArchive> archive = ZipArchive::open(zip());
    ASSERT_TRUE(archive.ok());
    for (std::uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(folder + " folder, rename " + std::to_string(nth) + " fails");
      fs::remove_all(dest());
      fs::create_directories(dest() / "old");
      test::write_file(dest() / "old" / "a.txt", "old");
      const auto before = contents(dest());
      FaultyDisk disk;
      disk.fail(DiskOp::Rename, EIO, nth);
      ZipExtractOptions options;
      options.disk = &disk;
      const ZipStatus unpacked = archive->extract_to(dest(), options);
      if (unpacked.ok()) {
        auto after = before;
        after["b.txt"] = "b";
        after[folder + "/"] = "";
        after[folder + "/a.txt"] = "new 2";
        EXPECT_EQ(contents(dest()), after);
        if (disk.failures() == 0) break;
        continue;
      }
      EXPECT_EQ(contents(dest()), before) << unpacked.error().message;
    }
  }
}

// A file comes out with the mode stored for it, whatever the process's umask takes away.
TEST_F(ZipArchiveTest, StoredModesHoldUnderAnyUmask) {
  test::make_zip(zip(), {ZipFixtureEntry::file("plain.txt", "p", 0644),
                         ZipFixtureEntry::file("tool", "t", 0755),
                         ZipFixtureEntry::file("shared.txt", "s", 0666),
                         ZipFixtureEntry::file("private.txt", "x", 0600),
                         ZipFixtureEntry::file("readonly.txt", "r", 0444),
                         ZipFixtureEntry::file("sub/none", "n", 0)});
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    fs::remove_all(dest());
    const mode_t before = ::umask(mask);
    const ZipStatus unpacked = archive->extract_to(dest());
    ::umask(before);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message;
    EXPECT_EQ(mode_of(dest() / "plain.txt"), 0644u);
    EXPECT_EQ(mode_of(dest() / "tool"), 0755u);
    EXPECT_EQ(mode_of(dest() / "shared.txt"), 0666u);
    EXPECT_EQ(mode_of(dest() / "private.txt"), 0600u);
    EXPECT_EQ(mode_of(dest() / "readonly.txt"), 0444u);
    EXPECT_EQ(mode_of(dest() / "sub" / "none"), 0u);
  }
}

// The destination, or a folder in it, swapped for a link to another place while files are being
// written: nothing is written there, whatever the run's outcome.
TEST_F(ZipArchiveTest, AFolderSwappedForALinkMidwayIsNeverWrittenThrough) {
  const fs::path outside = dir_ / "outside";
  test::make_zip(
      zip(), {ZipFixtureEntry::file("top.txt", "top"),
              ZipFixtureEntry::file("sub/a.txt", random_bytes(200000, 13)),
              ZipFixtureEntry::file("sub/b.txt", "b"), ZipFixtureEntry::file("other/c.txt", "c"),
              ZipFixtureEntry::file("sub/d.txt", "d")});
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());
  for (const std::string swapped : {"dest", "dest/sub"}) {
    for (const DiskOp op : {DiskOp::Write, DiskOp::Rename}) {
      for (std::uint64_t nth = 1; nth <= 5; ++nth) {
        SCOPED_TRACE(swapped + " at call " + std::to_string(nth));
        fs::remove_all(dest());
        fs::remove_all(dir_ / "moved");
        fs::remove_all(outside);
        fs::create_directories(outside / "sub");
        test::write_file(outside / "canary.txt", "canary");
        test::write_file(outside / "sub" / "b.txt", "outside b");
        fs::create_directories(dest() / "sub");
        test::write_file(dest() / "sub" / "b.txt", "old b");
        const auto outside_before = contents(outside);
        FaultyDisk disk;
        disk.before(op, nth, [&] {
          fs::rename(dir_ / swapped, dir_ / "moved");
          fs::create_directory_symlink(swapped == "dest" ? outside : outside / "sub",
                                       dir_ / swapped);
        });
        ZipExtractOptions options;
        options.disk = &disk;
        (void)archive->extract_to(dest(), options);
        EXPECT_EQ(contents(outside), outside_before);
      }
    }
  }
}

// An archive declaring more than the card has free (with the margin) is refused before the
// destination is even made.
TEST_F(ZipArchiveTest, TooBigForTheFreeSpaceWritesNothing) {
  test::make_zip(zip(), {ZipFixtureEntry::file("a.bin", random_bytes(4096, 9))});
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());
  ZipExtractOptions options;
  options.space_margin = std::uint64_t{1} << 62;
  const ZipStatus unpacked = archive->extract_to(dest() / "new", options);
  ASSERT_FALSE(unpacked.ok());
  EXPECT_EQ(unpacked.failure().fault, ZipFault::too_big);
  EXPECT_EQ(zip_failure_english(unpacked.failure()).rfind("not enough free space on the card", 0),
            0u);
  EXPECT_FALSE(fs::exists(dest()));
}

// A real small card (tmpfs in a mount namespace of this test): an archive that does not fit is
// refused before anything is written, and a card that fills up halfway through (another writer
// takes the room after the check) fails the run with the old files byte-identical and nothing
// left behind.
TEST_F(ZipArchiveTest, FullCardAsRoot) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "needs root to mount a small card";
  const fs::path card = dir_ / "card";
  fs::create_directories(card);
  if (::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "cannot mount tmpfs: " << std::strerror(errno);
  const fs::path target = card / "game";
  fs::create_directories(target);
  test::write_file(target / "save.sav", "the old save");
  const auto before = tree(card);

  test::make_zip(zip(), {ZipFixtureEntry::file("huge.bin", random_bytes(9 << 20, 5))},
                 {.store = true});
  Result<ZipArchive> archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());
  const ZipStatus too_big = archive->extract_to(target / "new");
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.failure().fault, ZipFault::too_big);
  EXPECT_EQ(tree(card), before);

  test::make_zip(zip(),
                 {ZipFixtureEntry::file("a.bin", random_bytes(2 << 20, 6)),
                  ZipFixtureEntry::file("save.sav", random_bytes(2 << 20, 7))},
                 {.store = true});
  archive = ZipArchive::open(zip());
  ASSERT_TRUE(archive.ok());
  ZipExtractOptions options;
  options.progress = [&](std::size_t index, std::size_t) {
    if (index == 0) test::write_file(card / "filler", random_bytes(5 << 20, 8));
  };
  const ZipStatus full = archive->extract_to(target, options);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.failure().fault, ZipFault::card_full) << full.error().message;
  EXPECT_EQ(full.failure().entry, "save.sav");
  fs::remove(card / "filler");
  EXPECT_EQ(tree(card), before);
  EXPECT_EQ(test::read_file(target / "save.sav"), "the old save");
  ::umount2(card.c_str(), MNT_DETACH);
}

TEST(Utf8Locale, AppliesToTheCallingThreadOnly) {
  const char* e_acute = "\xC3\xA9";
  auto decodes = [&] {
    mbstate_t state{};
    wchar_t wide = 0;
    return ::mbrtowc(&wide, e_acute, 2, &state) == 2 && wide == 0xE9;
  };
  Utf8Locale utf8;
  ASSERT_TRUE(utf8.active());
  EXPECT_TRUE(decodes());
  EXPECT_FALSE(std::async(std::launch::async, decodes).get());  // others keep the "C" locale
}

}  // namespace
}  // namespace lumo
