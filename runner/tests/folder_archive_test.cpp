#include "archive/folder_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_inspect.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Writes the archive of `folder` into `zip` through the file sink.
Status zip_to_file(const fs::path& folder, const fs::path& zip) {
  const int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error("cannot create " + zip.string());
  FdArchiveSink sink(fd);
  Status s = write_folder_zip(folder, sink);
  ::close(fd);
  return s;
}

// Collects whatever the writer emits, to check streaming sinks see a complete archive.
class StringSink : public ArchiveSink {
 public:
  Status write(const void* data, std::size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
    ++writes;
    return Status::success();
  }
  std::string bytes;
  int writes = 0;
};

class FailingSink : public ArchiveSink {
 public:
  Status write(const void*, std::size_t) override { return make_error("client went away"); }
};

class FolderArchiveTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path src = tmp / "GBA";
  fs::path zip = tmp / "out.zip";
  void SetUp() override { fs::create_directories(src); }
};

TEST_F(FolderArchiveTest, EntriesNamesDatesModesAndContents) {
  // Non-UTC zone: the stored DOS time must still read 1980-01-01 00:00:00.
  test::ScopedEnv tz("TZ", "JST-9");
  ::tzset();
  std::string big;
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  test::write_file(src / "game.gba", big);
  test::write_file(src / "empty.txt", "");
  fs::create_directories(src / "saves" / "deep");
  test::write_file(src / "saves" / "game.sav", "save-data");
  fs::create_directories(src / "nothing");
  test::write_file(src / ".hidden", "h");
  fs::create_directories(src / ".cfg");
  test::write_file(src / ".cfg" / "x", "x");
  test::write_file(src / "a\\b.txt", "backslash");
  test::write_file(src / "Pokémon 日本.gba", "utf8");
  test::write_file(src / (std::string("bad\xff") + "name"), "latin1");
  fs::create_symlink("game.gba", src / "link-file");
  fs::create_symlink(src / "saves", src / "link-dir");
  fs::create_symlink("missing", src / "dangling");
  fs::create_symlink("..", src / "saves" / "deep" / "up");  // a cycle back to saves
  ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0644), 0);

  ASSERT_TRUE(check_folder_archivable(src));
  const Status s = zip_to_file(src, zip);
  ASSERT_TRUE(s) << s.error().message;
  const test::ZipReport r = test::inspect_zip(zip);
  ASSERT_TRUE(r.readable) << r.errors;
  EXPECT_TRUE(r.unzip_ok) << r.errors;

  struct Expected {
    std::string name;
    std::string data;  // for files
  };
  const std::vector<Expected> files = {
      {"game.gba", big},
      {"empty.txt", ""},
      {"saves/game.sav", "save-data"},
      {".hidden", "h"},
      {".cfg/x", "x"},
      {"a/b.txt", "backslash"},
      {"Pokémon 日本.gba", "utf8"},
      {"bad\xEF\xBF\xBDname", "latin1"},
      {"link-file", big},
      {"link-dir/game.sav", "save-data"},
  };
  for (const auto& f : files) {
    auto it = r.entries.find(f.name);
    ASSERT_NE(it, r.entries.end()) << f.name;
    EXPECT_EQ(it->second.data, f.data) << f.name;
    EXPECT_EQ(it->second.mode, 0100644u) << f.name;
    EXPECT_EQ(it->second.date, "1980-01-01 00:00:00") << f.name;
  }
  EXPECT_EQ(r.entries.at("game.gba").method, 8);
  EXPECT_TRUE(r.entries.at("Pokémon 日本.gba").utf8_flag);
  for (const std::string dir :
       {"saves/", "saves/deep/", "nothing/", ".cfg/", "link-dir/", "link-dir/deep/"}) {
    auto it = r.entries.find(dir);
    ASSERT_NE(it, r.entries.end()) << dir;
    EXPECT_EQ(it->second.mode, 040755u) << dir;
    EXPECT_EQ(it->second.date, "1980-01-01 00:00:00") << dir;
  }
  // The base folder has no entry; skipped kinds and the cycle leave nothing behind.
  for (const std::string absent : {"GBA/", "dangling", "fifo", "saves/deep/up/"})
    EXPECT_EQ(r.entries.count(absent), 0u) << absent;
  // A folder's entry comes before its contents.
  auto index = [&](const std::string& n) {
    return std::find(r.order.begin(), r.order.end(), n) - r.order.begin();
  };
  EXPECT_LT(index("saves/"), index("saves/game.sav"));
  EXPECT_LT(index("saves/"), index("saves/deep/"));
}

TEST_F(FolderArchiveTest, EmptyFolderGivesValidEmptyArchive) {
  ASSERT_TRUE(zip_to_file(src, zip));
  const test::ZipReport r = test::inspect_zip(zip);
  EXPECT_TRUE(r.readable) << r.errors;
  EXPECT_TRUE(r.unzip_ok) << r.errors;
  EXPECT_TRUE(r.order.empty());
  EXPECT_EQ(fs::file_size(zip), 22u);  // the end record alone
}

TEST_F(FolderArchiveTest, StreamingSinkGetsTheWholeArchiveInPieces) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += std::to_string(i) + " ";
  test::write_file(src / "a.txt", data);
  StringSink sink;
  ASSERT_TRUE(write_folder_zip(src, sink));
  EXPECT_GT(sink.writes, 1);
  test::write_file(zip, sink.bytes);
  const test::ZipReport r = test::inspect_zip(zip);
  ASSERT_TRUE(r.readable) << r.errors;
  EXPECT_EQ(r.entries.at("a.txt").data, data);
}

TEST_F(FolderArchiveTest, NamesAreRelativeToTheBase) {
  fs::create_directories(src / "sub");
  test::write_file(src / "sub" / "f", "1");
  std::vector<std::string> names;
  ASSERT_TRUE(walk_folder(src / "sub", src, [&](const FolderItem& item) {
    names.push_back(item.entry_name);
    return Status::success();
  }));
  EXPECT_EQ(names, std::vector<std::string>{"sub/f"});
}

TEST_F(FolderArchiveTest, Failures) {
  // A file over 4 GiB - 1 (sparse, so nothing is really written).
  {
    const int fd = ::open((src / "huge.iso").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxZipEntrySize) + 1), 0);
    ::close(fd);
  }
  Status checked = check_folder_archivable(src);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "Large file option has not been set");
  EXPECT_FALSE(zip_to_file(src, zip));
  // A writer dropped after a failure never writes the end records, so what already went out can
  // never pass for a complete archive.
  test::write_file(src / "ok.txt", std::string(100000, 'o'));
  {
    StringSink sink;
    {
      auto writer = ZipWriter::open(sink);
      ASSERT_TRUE(writer);
      ASSERT_TRUE((*writer)->add_file("ok.txt", src / "ok.txt"));
      EXPECT_FALSE((*writer)->add_file("huge.iso", src / "huge.iso"));
    }
    EXPECT_EQ(sink.bytes.find(std::string("PK\x05\x06", 4)), std::string::npos);
  }
  fs::remove(src / "ok.txt");
  fs::remove(src / "huge.iso");

  // Exactly the limit is still accepted by the check.
  {
    const int fd = ::open((src / "max.iso").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxZipEntrySize)), 0);
    ::close(fd);
  }
  EXPECT_TRUE(check_folder_archivable(src));
  fs::remove(src / "max.iso");

  // A missing folder fails both the check and the run.
  EXPECT_FALSE(check_folder_archivable(tmp / "missing"));
  EXPECT_FALSE(zip_to_file(tmp / "missing", zip));

  // A sink that fails (the client went away) fails the run with the sink's error.
  test::write_file(src / "a.txt", std::string(300000, 'a'));
  FailingSink failing;
  const Status s = write_folder_zip(src, failing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "client went away");
}

TEST_F(FolderArchiveTest, UnreadableItemsFailTheCheck) {
  if (test::file_modes_are_bypassed()) GTEST_SKIP() << "file modes do not bind this process";
  fs::create_directories(src / "locked");
  test::write_file(src / "secret.txt", "s");
  fs::permissions(src / "secret.txt", fs::perms::none);
  EXPECT_FALSE(check_folder_archivable(src));
  fs::remove(src / "secret.txt");
  fs::permissions(src / "locked", fs::perms::none);
  EXPECT_FALSE(check_folder_archivable(src));
}

// Collects the archive and, at its first write (the walk has then started copying the file),
// changes the file being archived.
class ChangingSink : public StringSink {
 public:
  explicit ChangingSink(std::function<void()> change) : change_(std::move(change)) {}
  Status write(const void* data, std::size_t size) override {
    if (change_) std::exchange(change_, nullptr)();
    return StringSink::write(data, size);
  }

 private:
  std::function<void()> change_;
};

TEST_F(FolderArchiveTest, FilesAreCopiedUpToTheirEnd) {
  // Bytes deflate cannot shrink, so output reaches the sink long before the file is read through.
  std::string noise(1 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const std::string tail(100000, 't');
  struct Case {
    const char* label;
    std::function<void(const fs::path& file)> change;
    std::optional<std::string> archived;  // nothing: the archive fails
  };
  const std::vector<Case> cases = {
      {"unchanged", {}, noise},
      {"grows while archived",
       [&](const fs::path& file) { std::ofstream(file, std::ios::app | std::ios::binary) << tail; },
       noise + tail},
      {"shrinks while archived", [](const fs::path& file) { fs::resize_file(file, 1000); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = src / "grow.bin";
    test::write_file(file, noise);
    ChangingSink sink([&] {
      if (c.change) c.change(file);
    });
    const Status s = write_folder_zip(src, sink);
    ASSERT_EQ(s.ok(), c.archived.has_value()) << (s ? "" : s.error().message);
    if (!c.archived) continue;
    test::write_file(zip, sink.bytes);
    const test::ZipReport r = test::inspect_zip(zip);
    ASSERT_TRUE(r.readable && r.unzip_ok) << r.errors;
    EXPECT_EQ(r.entries.at("grow.bin").data, *c.archived);
  }

  // A file of the kind that reports no length but has contents.
  fs::remove(src / "grow.bin");
  fs::create_symlink("/proc/self/status", src / "status");
  ASSERT_TRUE(zip_to_file(src, zip));
  const test::ZipReport r = test::inspect_zip(zip);
  ASSERT_TRUE(r.readable && r.unzip_ok) << r.errors;
  EXPECT_TRUE(r.entries.at("status").data.starts_with("Name:")) << r.entries.at("status").data;
}

}  // namespace
}  // namespace lumo
