// Share downloads against the real runner: the download flag, HEAD, folder archives of their own,
// and the temporary archive gone after every reply, failed ones included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "share_runner.h"
#include "zip_inspect.h"

namespace lumo::share_test {
namespace {

// Any download flag, spelt download or dl, with any value (0 and empty included), turns a file
// share into an attachment. The path can come from the query or from /share/<path>.
TEST_F(ShareProgramTest, DownloadFlagAndHead) {
  test::write_file(root / "Music" / "Loud.MP3", "mp3");
  start();
  struct Case {
    std::string url;
    std::string body;
    std::string type;
    std::string disposition;
  };
  const Case cases[] = {
      {"/share?path=Roms%2FGBA%2FMy%20Game.gba&download=1", "game-bytes",
       "application/octet-stream", "attachment; filename=\"My Game.gba\""},
      {"/share?path=Roms%2FGBA%2FMy%20Game.gba&download=0", "game-bytes",
       "application/octet-stream", "attachment; filename=\"My Game.gba\""},
      {"/share?path=Roms%2FGBA%2FMy%20Game.gba&dl=", "game-bytes", "application/octet-stream",
       "attachment; filename=\"My Game.gba\""},
      {"/share?dl&path=Pictures%2Fa.png", "png", "image/png", "attachment; filename=\"a.png\""},
      {"/share/top.txt?download", "top", "text/plain; charset=utf-8",
       "attachment; filename=\"top.txt\""},
      // The type follows the extension whatever its case.
      {"/share?path=Music%2FLoud.MP3&dl", "mp3", "audio/mpeg", "attachment; filename=\"Loud.MP3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Reply r = get(c.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-type"), c.type);
    EXPECT_EQ(r.header("content-disposition"), c.disposition);
    // Content-Length matches the body and Transfer-Encoding is absent, so file replies are sent
    // with a fixed length.
    EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(r.header("transfer-encoding"), "");
    expect_cors(r);
  }

  // A large file still carries its length rather than chunked framing.
  test::write_file(root / "large.bin", std::string(3 << 20, 'L'));
  const Reply large = get("/share?path=large.bin&dl");
  EXPECT_EQ(large.header("content-length"), std::to_string(3 << 20));
  EXPECT_EQ(large.body.size(), std::size_t{3} << 20);

  // HEAD answers with the same status and headers as GET, and no body.
  for (const std::string url : {"/share?path=Pictures", "/share?path=top.txt", "/share/missing",
                                "/share?path=top.txt&dl", "/share?path=Roms&dl", "/share/"}) {
    SCOPED_TRACE(url);
    const Reply g = get(url);
    test::RawConnection c(port);
    ASSERT_TRUE(c.connected());
    c.send("HEAD " + url + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    const std::string raw = c.read_all();
    const test::ParsedResponse h = test::parse_response(raw, true);
    EXPECT_EQ(h.status, g.status);
    EXPECT_EQ(raw.size(), h.consumed) << "HEAD answer carries a body";
    for (const char* name :
         {"content-type", "content-length", "content-disposition", "access-control-allow-origin"})
      EXPECT_EQ(h.header(name), g.head.header(name)) << name;
  }
  // No temporary archive may remain after the folder download and its HEAD.
  EXPECT_TRUE(leftover_archives().empty());
}

// Four clients ask at the same moment, two per folder. Each reply must be a whole archive of its
// own folder only, which would fail if two requests shared one temporary archive.
TEST_F(ShareProgramTest, FolderDownloadsAreArchivesOfTheirOwn) {
  // Two folders of incompressible data, so the archives take a while to write.
  std::mt19937 random(7);
  auto noise = [&random](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    return s;
  };
  std::map<std::string, std::string> first, second;
  for (int i = 0; i < 4; ++i) {
    first["part" + std::to_string(i) + ".bin"] = noise(256 << 10);
    second["other" + std::to_string(i) + ".bin"] = noise(256 << 10);
  }
  fs::create_directories(root / "First" / "inner");
  fs::create_directories(root / "Second");
  for (const auto& [name, data] : first) test::write_file(root / "First" / "inner" / name, data);
  for (const auto& [name, data] : second) test::write_file(root / "Second" / name, data);
  test::write_file(root / "First" / ".hidden", "hidden files travel too");
  start();

  std::vector<Reply> replies(4);
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    // Each thread writes only its own slot in replies, and every join happens before any slot is
    // read, so no lock is needed.
    clients.emplace_back([this, i, &replies] {
      replies[static_cast<std::size_t>(i)] =
          get(i % 2 == 0 ? "/share?path=First&download=1" : "/share/Second?dl");
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Reply& r = replies[static_cast<std::size_t>(i)];
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/zip");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    const bool is_first = i % 2 == 0;
    EXPECT_EQ(r.header("content-disposition"), is_first ? "attachment; filename=\"First.zip\""
                                                        : "attachment; filename=\"Second.zip\"");
    const test::ZipReport zip = test::inspect_zip(r.body_file);
    ASSERT_TRUE(zip.readable && zip.unzip_ok) << zip.errors;
    const auto& expected = is_first ? first : second;
    // First has two entries beyond its four data files, and one of them is .hidden.
    EXPECT_EQ(zip.entries.size(), expected.size() + (is_first ? 2 : 0));
    for (const auto& [name, data] : expected) {
      // Entry names are relative to the shared folder. First's files sit under inner/, while
      // Second's sit at the top of the archive.
      const std::string entry = is_first ? "inner/" + name : name;
      ASSERT_TRUE(zip.entries.count(entry)) << entry;
      EXPECT_TRUE(zip.entries.at(entry).data == data) << entry;
      // Every entry carries the same fixed date instead of the file's own time.
      EXPECT_EQ(zip.entries.at(entry).date, "1980-01-01 00:00:00");
    }
  }
  EXPECT_TRUE(leftover_archives().empty());
}

TEST_F(ShareProgramTest, ArchiveFailuresRemoveTheTemporaryFile) {
  // A file-size limit stands in for a full temporary folder: writes past it fail with EFBIG.
  std::string noise(2 << 20, '\0');
  std::mt19937 random(11);
  for (auto& c : noise) c = static_cast<char>(random());
  fs::create_directories(root / "Huge");
  test::write_file(root / "Huge" / "noise.bin", noise);
  fs::create_directories(root / "Small");
  test::write_file(root / "Small" / "a.txt", "small");
  // The shell caps the size of files the runner writes and ignores SIGXFSZ, so an oversized write
  // fails instead of killing the process. "limited" becomes $0 and the runner command follows as
  // "$@". The 2 MiB folder goes past the cap; Small stays under it.
  start({"/bin/sh", "-c", "ulimit -f 256 && trap '' XFSZ && exec \"$@\"", "limited"});
  const Reply failed = get("/share?path=Huge&dl");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "500 Zip failed");
  EXPECT_EQ(failed.header("content-type"), kTextType);
  expect_cors(failed);
  EXPECT_TRUE(leftover_archives().empty());
  // A small archive still succeeds after the failure, so the failed attempt leaves nothing that
  // blocks later ones.
  const Reply small = get("/share?path=Small&dl");
  EXPECT_EQ(small.status, 200);
  EXPECT_TRUE(test::inspect_zip(small.body_file).readable);
  EXPECT_TRUE(leftover_archives().empty());
  EXPECT_TRUE(runner->child().running());
}

// The client leaves after reading only the head of a 12 MiB random-data archive, far from the full
// body. The runner must still remove the temporary file.
TEST_F(ShareProgramTest, ArchiveIsRemovedWhenTheClientGoesAwayMidDownload) {
  std::string noise(12 << 20, '\0');
  std::mt19937 random(5);
  for (auto& c : noise) c = static_cast<char>(random());
  fs::create_directories(root / "Huge");
  test::write_file(root / "Huge" / "noise.bin", noise);
  start();
  {
    test::RawConnection c(port);
    ASSERT_TRUE(c.connected());
    c.send("GET /share?path=Huge&dl HTTP/1.1\r\nHost: t\r\n\r\n");
    std::string head;
    ASSERT_TRUE(c.read_until(head, "\r\n\r\n"));
    EXPECT_EQ(test::parse_response(head, true).status, 200);
  }  // gone after the first bytes
  // Removal may come a little later, once the runner notices the client has gone, so this polls up
  // to 200 times at 50 ms, about 10 seconds.
  for (int i = 0; i < 200 && !leftover_archives().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(leftover_archives().empty());
  EXPECT_EQ(get("/share?path=top.txt&dl").body, "top");
}

// start's second argument sets the temporary folder. A folder that does not exist makes archive
// creation fail with its own message.
TEST_F(ShareProgramTest, MissingTemporaryFolderCannotCreateTheArchive) {
  start({}, tmp / "no-such-folder");
  const Reply r = get("/share?path=Pictures&dl");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Cannot create zip");
  EXPECT_EQ(get("/share?path=top.txt&dl").body, "top");  // files need no temporary folder
}

}  // namespace
}  // namespace lumo::share_test
