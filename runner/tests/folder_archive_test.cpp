#include "archive/folder_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "utf8_locale.h"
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
  // Bytes deflate cannot shrink, so output reaches the sink long before the file is read through;
  // too big to be read whole before its entry starts.
  std::string noise(2 << 20, '\0');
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

// Writes the archive of `folder` from a thread that may run on one core only, so the writer
// compresses everything itself instead of on helper threads.
std::string zip_on_one_core(const fs::path& folder) {
  std::string bytes;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(set), &set), 0);
    StringSink sink;
    ASSERT_TRUE(write_folder_zip(folder, sink));
    bytes = std::move(sink.bytes);
  }).join();
  return bytes;
}

// Compressible but not trivially so: words drawn from a small vocabulary.
std::string words(std::size_t size, std::uint32_t seed) {
  static const char* kWords[] = {"save ", "rom ", "cartridge ", "level ", "boss ", "x", "\n"};
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    out += kWords[(seed >> 16) % 7];
    if ((seed >> 8) % 13 == 0) out += std::to_string(seed);
  }
  out.resize(size);
  return out;
}

// Every entry of the archive with its bytes, as libarchive reads it.
std::vector<std::pair<std::string, std::string>> read_with_libarchive(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    archive_read_free(a);
    return entries;
  }
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data;
    char block[65536];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a, block, sizeof block)) > 0)
      data.append(block, static_cast<std::size_t>(n));
    if (n < 0) data = "<read error>";
    const char* name = archive_entry_pathname_utf8(e);
    entries.emplace_back(name != nullptr ? name : "", std::move(data));
  }
  archive_read_free(a);
  return entries;
}

TEST_F(FolderArchiveTest, ManyEntriesKeepTheirOrderAndBytesWhateverTheCores) {
  // Small files that are compressed ahead, files just either side of the size read whole, and a
  // file far bigger than the memory window, among folders.
  std::vector<std::pair<std::string, std::string>> expected;  // in walk order, filled below
  std::map<std::string, std::string> contents;
  for (int d = 0; d < 6; ++d) {
    const fs::path dir = src / ("dir" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 60; ++f) {
      const std::size_t size = static_cast<std::size_t>((f * 7919 + d * 104729) % 40000);
      contents[dir.filename().string() + "/f" + std::to_string(f)] = words(size, f + 100 * d);
    }
  }
  contents["dir2/just-whole"] = words(1024 * 1024, 1);
  contents["dir2/just-over"] = words(1024 * 1024 + 1, 2);
  contents["dir3/rom.gba"] = words(2 * 1024 * 1024 + 777, 4);  // in quarters
  contents["dir3/big.iso"] = words(9 * 1024 * 1024 + 12345, 3);
  contents["dir3/empty"] = "";
  for (const auto& [name, data] : contents) test::write_file(src / name, data);
  ASSERT_TRUE(walk_folder(src, src, [&](const FolderItem& item) {
    const auto it = contents.find(item.entry_name);
    expected.emplace_back(item.entry_name, it == contents.end() ? "" : it->second);
    return Status::success();
  }));

  StringSink sink;
  ASSERT_TRUE(write_folder_zip(src, sink));
  const std::string one_core = zip_on_one_core(src);
  // The same bytes whether entries were compressed on helpers or not.
  EXPECT_TRUE(sink.bytes == one_core) << sink.bytes.size() << " vs " << one_core.size();

  EXPECT_EQ(read_with_libarchive(sink.bytes), expected);
  test::write_file(zip, sink.bytes);
  const test::ZipReport r = test::inspect_zip(zip);
  ASSERT_TRUE(r.readable) << r.errors;
  EXPECT_TRUE(r.unzip_ok) << r.errors;
  ASSERT_EQ(r.order.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(r.order[i], expected[i].first);
    const test::ZipEntryInfo& info = r.entries.at(expected[i].first);
    EXPECT_EQ(info.data, expected[i].second) << expected[i].first;
    EXPECT_EQ(info.date, "1980-01-01 00:00:00");
    EXPECT_EQ(info.method, expected[i].first.ends_with("/") ? 0 : 8) << expected[i].first;
  }
}

// Writes the same entries as the runner's archives with libarchive's own ZIP writer.
std::string libarchive_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  Utf8Locale utf8;  // the names given are UTF-8
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=deflate");
  archive_write_set_options(a, "zip:compression-level=6");
  archive_write_set_options(a, "zip:hdrcharset=UTF-8");
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* client, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, name.c_str());
    const bool dir = name.ends_with("/");
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, dir ? 0755 : 0644);
    if (dir) {
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_unset_size(e);
    }
    archive_write_header(a, e);
    if (!data.empty()) archive_write_data(a, data.data(), data.size());
    archive_write_finish_entry(a);
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

TEST_F(FolderArchiveTest, RecordsMatchLibarchivesZipWriter) {
  // Archives made before the writer compressed on helper threads were libarchive's; entries read
  // whole still come out byte for byte the same.
  test::write_file(src / "game.gba", words(300000, 9));
  test::write_file(src / "empty.sav", "");
  fs::create_directories(src / "Pokémon 日本");
  test::write_file(src / "Pokémon 日本" / "ñ.txt", "utf8 name");
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(walk_folder(src, src, [&](const FolderItem& item) {
    entries.emplace_back(item.entry_name,
                         item.is_dir ? "" : test::read_file(src / fs::u8path(item.entry_name)));
    return Status::success();
  }));
  StringSink sink;
  ASSERT_TRUE(write_folder_zip(src, sink));
  EXPECT_TRUE(sink.bytes == libarchive_zip(entries));
}

// Fails every write once `limit` bytes went through, as a client that goes away mid-download.
class CutSink : public StringSink {
 public:
  explicit CutSink(std::size_t limit) : limit_(limit) {}
  Status write(const void* data, std::size_t size) override {
    if (bytes.size() + size > limit_) return make_error("client went away");
    return StringSink::write(data, size);
  }

 private:
  std::size_t limit_;
};

TEST_F(FolderArchiveTest, FailuresMidArchiveEndItWithoutEndRecords) {
  for (int i = 0; i < 200; ++i)
    test::write_file(src / ("f" + std::to_string(i)), words(20000 + i * 300, i));
  test::write_file(src / "big.bin", words(5 * 1024 * 1024, 77));
  // The client goes away early, in the middle, and near the end.
  for (const std::size_t cut : {std::size_t{100}, std::size_t{1} << 20, std::size_t{3} << 20}) {
    SCOPED_TRACE(cut);
    CutSink sink(cut);
    const Status s = write_folder_zip(src, sink);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "client went away");
    EXPECT_EQ(sink.bytes.find(std::string("PK\x05\x06", 4)), std::string::npos);
  }
  if (test::file_modes_are_bypassed()) GTEST_SKIP() << "file modes do not bind this process";
  // A file that cannot be read half-way through the walk.
  fs::permissions(src / "f100", fs::perms::none);
  StringSink sink;
  const Status s = write_folder_zip(src, sink);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("f100"), std::string::npos) << s.error().message;
  EXPECT_EQ(sink.bytes.find(std::string("PK\x05\x06", 4)), std::string::npos);
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(FolderArchiveTest, OnlyAFewFilesAreOpenAheadOfTheOneBeingAdded) {
  // Far more files than descriptors left: a walk that opened every file ahead would run out.
  for (int i = 0; i < 300; ++i) test::write_file(src / ("s" + std::to_string(i)), words(3000, i));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = open_descriptors() + 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  StringSink sink;
  const Status s = write_folder_zip(src, sink);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(read_with_libarchive(sink.bytes).size(), 300u);
}

}  // namespace
}  // namespace lumo
