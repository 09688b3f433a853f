// The file routes of the real runner on a loopback port over a temporary storage root, driven with
// curl: status, listings, downloads (files and streamed folder archives), deletes, and a table of
// path tricks that must never reach the secret planted beside the root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runner_process.h"
#include "test_support.h"
#include "url_codec.h"
#include "zip_inspect.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Planted both beside the storage root (secret.txt) and in the outside folder (victim.txt); the
// path and delete tests require that no reply body ever contains it and that both copies survive.
constexpr const char* kSecret = "TOP-SECRET-4711";

using Reply = test::CurlReply;

// Finds a header case-insensitively by lowercasing copies of the headers and of "name:".
// Lowercasing byte by byte keeps every length, so the offset found in the copy also indexes the
// original. The value comes from the original text, up to the next CRLF, with leading spaces
// dropped. Example: for "...\r\nContent-Type: text/plain\r\n" and "content-type", it returns
// "text/plain". An absent header gives an empty string.
std::string header_value(const std::string& headers, const std::string& name) {
  std::string lower_headers = headers;
  std::string lower_name = name + ":";
  for (auto& c : lower_headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading "\n" anchors the match at the start of a header line. It keeps "content-type:"
  // from matching inside a longer name, and it means the status line can never match.
  const std::size_t at = lower_headers.find("\n" + lower_name);
  if (at == std::string::npos) return {};
  std::size_t start = at + 1 + lower_name.size();
  const std::size_t end = headers.find("\r\n", start);
  while (start < end && headers[start] == ' ') ++start;
  return headers.substr(start, end - start);
}

// Each test gets a fresh temp tree: the storage root SDCARD, a sibling "outside" folder, a scratch
// folder for the runner and curl, and secret copies placed outside the root.
class FileApiTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // Relies on declaration order: tmp is initialized before root and outside, which are built from
  // it.
  fs::path root = tmp / "SDCARD";
  fs::path outside = tmp / "outside";
  std::unique_ptr<test::RunnerProcess> runner;
  int port = 0;

  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_directories(tmp / "scratch");
    test::write_file(tmp / "secret.txt", kSecret);
    test::write_file(outside / "victim.txt", kSecret);
    // A zone east of UTC and no UTF-8 locale: archive dates and names must not depend on either.
    runner = test::RunnerProcess::start(tmp / "scratch", root, {"TZ=JST-9", "LC_ALL=C", "LANG=C"});
    // An ASSERT in SetUp stops the test before its body runs. The runner's stderr is printed to
    // show why it did not start.
    ASSERT_TRUE(runner && runner->child().running()) << runner->child().stderr_text();
    port = runner->port();
  }

  Reply request(const std::string& method, const std::string& path_and_query) {
    return test::curl_request(method, runner->url(path_and_query), tmp / "scratch");
  }
  Reply get(const std::string& pq) { return request("GET", pq); }
  Reply post(const std::string& pq) { return request("POST", pq); }
};

// The status JSON must list its keys in byte order. Only the prefix and the tail are compared
// exactly, because free disk space and the IP address vary from run to run.
TEST_F(FileApiTest, StatusKeysInByteOrder) {
  const Reply r = get("/api/v1/status");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(header_value(r.headers, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(header_value(r.headers, "Access-Control-Allow-Origin"), "*");
  // {"free_disk_bytes":N,"free_disk_human":"... Trống","ip":"...","model":...}
  EXPECT_EQ(r.body.rfind("{\"free_disk_bytes\":", 0), 0u) << r.body;
  // The tail starts at the quote that closes the ip value. So the model, port, status and
  // storage_root fields, and their order, are all fixed.
  const std::string tail =
      "\",\"model\":\"TrimUI Handheld (StockOS)\",\"port\":" + std::to_string(port) +
      ",\"status\":\"online\",\"storage_root\":\"" + root.string() + "\"}";
  ASSERT_GE(r.body.size(), tail.size());
  EXPECT_EQ(r.body.substr(r.body.size() - tail.size()), tail) << r.body;
  // " Trống" ends the free_disk_human text and is followed directly by the ip key.
  EXPECT_NE(r.body.find(" Trống\",\"ip\":\""), std::string::npos) << r.body;
}

// Expected listing rules: folders come first, then files, each group in case-insensitive name
// order (a.txt, b.txt, dangling, GAME.GBA, README). Dot-entries are left out. A dangling link
// shows as a 0-byte file. Extensions are lowercased. 1536 bytes reads "1.5 KB" (1536 / 1024).
TEST_F(FileApiTest, ListingOrderKeysAndParentPath) {
  fs::create_directories(root / "A");
  fs::create_directories(root / "B");
  fs::create_directories(root / ".hidden-dir");
  test::write_file(root / "b.txt", "bb");
  test::write_file(root / "a.txt", "a");
  test::write_file(root / "GAME.GBA", std::string(1536, 'g'));
  test::write_file(root / "README", "");
  test::write_file(root / ".hidden", "h");
  fs::create_symlink(tmp / "nowhere", root / "dangling");
  fs::create_directories(root / "Roms" / "GBA");

  const Reply r = get("/api/v1/files");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(header_value(r.headers, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(header_value(r.headers, "Content-Length").empty());
  // head ends with the quote that opens the free_space value. That value varies, so only the text
  // after its closing quote is compared.
  const std::string head = R"({"current_path":"","free_space":")";
  const std::string items =
      R"(","items":[)"
      R"({"ext":"","human_size":"Thư mục","is_dir":true,"name":"A","size":0},)"
      R"({"ext":"","human_size":"Thư mục","is_dir":true,"name":"B","size":0},)"
      R"({"ext":"","human_size":"Thư mục","is_dir":true,"name":"Roms","size":0},)"
      R"({"ext":"txt","human_size":"1 B","is_dir":false,"name":"a.txt","size":1},)"
      R"({"ext":"txt","human_size":"2 B","is_dir":false,"name":"b.txt","size":2},)"
      R"({"ext":"","human_size":"0 B","is_dir":false,"name":"dangling","size":0},)"
      R"({"ext":"gba","human_size":"1.5 KB","is_dir":false,"name":"GAME.GBA","size":1536},)"
      R"({"ext":"","human_size":"0 B","is_dir":false,"name":"README","size":0}],"parent_path":null})";
  ASSERT_EQ(r.body.rfind(head, 0), 0u) << r.body;
  // Searching from head.size() lands on the quote that closes the free-space text, which must
  // therefore contain no quote.
  const std::size_t end_of_free = r.body.find('"', head.size());
  ASSERT_NE(end_of_free, std::string::npos);
  EXPECT_EQ(r.body.substr(end_of_free), items);

  struct Case {
    std::string query;
    std::string current;
    std::string parent;  // JSON text
  };
  // current_path echoes the query value exactly. The parent drops the last component: "Roms/GBA"
  // gives "Roms", "Roms/" gives "", "/Roms" gives "/", and an empty path gives null. With a
  // repeated path parameter the last one wins, so the final case lists "Missing".
  const std::vector<Case> cases = {
      {"?path=Roms%2FGBA", "Roms/GBA", R"("Roms")"},
      {"?path=Roms", "Roms", R"("")"},
      {"?path=Roms/", "Roms/", R"("")"},
      {"?path=/Roms", "/Roms", R"("/")"},
      {"?path=", "", "null"},
      {"?path=Roms%2FGBA&path=Missing", "Missing", R"("")"},
  };
  for (const Case& c : cases) {
    const Reply l = get("/api/v1/files" + c.query);
    ASSERT_EQ(l.status, 200) << c.query;
    EXPECT_EQ(l.body.rfind(R"({"current_path":")" + c.current + "\"", 0), 0u) << l.body;
    EXPECT_NE(l.body.find(R"("parent_path":)" + c.parent + "}"), std::string::npos) << l.body;
  }
  // A folder that is not there lists as empty.
  EXPECT_NE(get("/api/v1/files?path=Missing").body.find(R"("items":[])"), std::string::npos);
}

// A listing written in many pieces reaches HTTP/1.1 and HTTP/1.0 clients alike: whole, with its
// Content-Length, and the same text.
TEST_F(FileApiTest, BigListingsCarryTheirLengthToEveryClient) {
  constexpr int kRows = 3000;
  fs::create_directories(root / "Big");
  // Each name contains two quotes, so every row's JSON needs escaping, which lengthens the text
  // across its many write pieces.
  for (int i = 0; i < kRows; ++i)
    test::write_file(root / "Big" / ("Entry \"" + std::to_string(i) + "\".gba"), "");
  std::string first;
  // Binding a std::string copies each const char* option, so version can be concatenated into the
  // file name.
  for (const std::string version : {"--http1.1", "--http1.0"}) {
    SCOPED_TRACE(version);
    const Reply r = test::curl_into(tmp / "scratch" / ("big" + version), {version},
                                    runner->url("/api/v1/files?path=Big"));
    ASSERT_EQ(r.status, 200);
    // No chunked framing is allowed: for both protocol versions the whole length must be announced
    // up front and must equal the bytes received.
    EXPECT_TRUE(header_value(r.headers, "Transfer-Encoding").empty());
    EXPECT_EQ(header_value(r.headers, "Content-Length"), std::to_string(r.body.size()));
    // 3 × 64 × 1024 = 196608 bytes.
    EXPECT_GT(r.body.size(), 3u * 64 * 1024);  // several of the pieces it is written in
    std::size_t rows = 0;
    // Each file row has exactly one "is_dir":false, so counting occurrences counts rows.
    for (std::size_t at = r.body.find("\"is_dir\":false"); at != std::string::npos;
         at = r.body.find("\"is_dir\":false", at + 1))
      ++rows;
    EXPECT_EQ(rows, std::size_t{kRows});
    // Big sits directly under the root, so its parent_path is the empty string.
    EXPECT_TRUE(r.body.ends_with(R"(}],"parent_path":""})")) << r.body.substr(r.body.size() - 80);
    // The card's free space is the one text other tests change meanwhile.
    std::string body = r.body;
    const std::size_t free_at = body.find("\"free_space\":\"");
    ASSERT_NE(free_at, std::string::npos);
    // 14 is the length of "free_space":" (one quote, ten letters, a quote, a colon and a quote),
    // so value indexes the first character of the free-space text.
    const std::size_t value = free_at + 14;
    // Removing only that text leaves the rest of the body comparable between the HTTP/1.1 and
    // HTTP/1.0 replies.
    body.erase(value, body.find('"', value) - value);
    // first is empty only on the first pass, because any real body is non-empty.
    if (first.empty()) {
      first = body;
    } else {
      EXPECT_EQ(body, first);
    }
  }
}

// Every value goes to listing, download and delete. Refused values must give 400 on all three
// routes. Values accepted as names inside the root name nothing that exists, so they give an empty
// listing, 404 and 500.
TEST_F(FileApiTest, PathTricksNeverLeaveTheRoot) {
  fs::create_directories(root / "sub");
  test::write_file(root / "sub" / "keep.txt", "keep");
  const std::string secret_abs = (tmp / "secret.txt").string();
  struct Case {
    std::string value;  // already percent-encoded for the query
    bool refused;       // safe_join refuses it (else it names something inside the root)
  };
  // Percent forms decode before checking: "%2e%2e" is "..", and "%5C" is a backslash. The table
  // expects "\../secret.txt" to be refused, while "..\secret.txt" and "\..\secret.txt" are
  // accepted as plain names.
  const std::vector<Case> cases = {
      {"..", true},
      {"../secret.txt", true},
      {"%2e%2e/secret.txt", true},
      {"%2E%2E%2Fsecret.txt", true},
      {"sub/../../secret.txt", true},
      {"sub%2F..%2F..%2Fsecret.txt", true},
      {"%2F%5C%2Fetc", true},
      {"%2F%5C%2F" + url_encode(secret_abs), true},
      {"%5C%2E%2E/secret.txt", true},
      {url_encode(secret_abs), false},  // leading "/" dropped: a path inside the root
      {"..%5Csecret.txt", false},       // "..\secret.txt" is one ordinary name
      {"%5C..%5Csecret.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Reply files = get("/api/v1/files?path=" + c.value);
    const Reply download = get("/api/v1/download?path=" + c.value);
    const Reply del = post("/api/v1/delete?path=" + c.value);
    // Whatever the status, none of the three bodies may contain the secret.
    for (const Reply* r : {&files, &download, &del})
      EXPECT_EQ(r->body.find(kSecret), std::string::npos) << r->body;
    if (c.refused) {
      EXPECT_EQ(files.status, 400);
      EXPECT_EQ(files.body, R"({"error":"Invalid path"})");
      // The refused listing carries a JSON body but is labelled text/plain.
      EXPECT_EQ(header_value(files.headers, "Content-Type"), "text/plain; charset=UTF-8");
      EXPECT_EQ(download.status, 400);
      EXPECT_EQ(download.body, "400 Bad Path");
      EXPECT_EQ(del.status, 400);
      EXPECT_EQ(del.body, R"({"error":"Invalid path"})");
    } else {
      EXPECT_EQ(files.status, 200);
      EXPECT_NE(files.body.find(R"("items":[])"), std::string::npos);
      EXPECT_EQ(download.status, 404);
      EXPECT_EQ(download.body, "404 Not Found");
      EXPECT_EQ(del.status, 500);
      EXPECT_EQ(del.body, R"({"error":"Failed to delete"})");
    }
  }
  // The secret file and the file inside the root must both be unchanged after every delete attempt
  // above.
  EXPECT_EQ(test::read_file(tmp / "secret.txt"), kSecret);
  EXPECT_EQ(test::read_file(root / "sub" / "keep.txt"), "keep");
}

TEST_F(FileApiTest, FileDownloads) {
  std::string data;
  // (i * 131) % 251 cycles through byte values 0 to 250, so NULs and high bytes are all present in
  // the body that must round-trip.
  for (int i = 0; i < 400000; ++i) data += static_cast<char>((i * 131) % 251);
  fs::create_directories(root / "Roms");
  test::write_file(root / "Roms" / "game.gba", data);
  // The é and both quotes make the ASCII filename fallback differ from the UTF-8 filename* form
  // checked below.
  test::write_file(root / "Roms" / "Pokémon \"Red\".gba", "poke");
  fs::create_symlink(tmp / "nowhere", root / "Roms" / "dangling");
  // A FIFO inside the root: the table expects 500 for it, not 404.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

  const Reply r = get("/api/v1/download?path=Roms/game.gba");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, data);
  EXPECT_EQ(header_value(r.headers, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header_value(r.headers, "Content-Disposition"), R"(attachment; filename="game.gba")");
  EXPECT_EQ(header_value(r.headers, "Access-Control-Allow-Origin"), "*");

  const Reply odd = get("/api/v1/download?path=" + url_encode("Roms/Pokémon \"Red\".gba"));
  ASSERT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body, "poke");
  // In the fallback, the é and each quote each become one "_". filename* carries the
  // percent-encoded UTF-8 name.
  EXPECT_EQ(header_value(odd.headers, "Content-Disposition"),
            "attachment; filename=\"Pok_mon _Red_.gba\"; "
            "filename*=UTF-8''Pok%C3%A9mon%20%22Red%22.gba");

  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"?path=nothing-here", 404, "404 Not Found"},
      {"?path=Roms/dangling", 404, "404 Not Found"},
      {"?path=pipe", 500, "500 Server Error"},
      {"?path=../../etc/passwd", 400, "400 Bad Path"},
  };
  for (const Case& c : cases) {
    const Reply e = get("/api/v1/download" + c.query);
    EXPECT_EQ(e.status, c.status) << c.query;
    EXPECT_EQ(e.body, c.body) << c.query;
    // Every error reply, whatever its status, is plain text.
    EXPECT_EQ(header_value(e.headers, "Content-Type"), "text/plain; charset=UTF-8") << c.query;
  }
}

// The archive is streamed chunked and read back from the saved body file. It must hold 6 entries:
// four files and the folder entries "saves/" and "empty/". Dot-files are included here, unlike the
// listing, and the requested folder itself gets no entry.
TEST_F(FileApiTest, FolderDownloadsAreStreamedArchives) {
  fs::create_directories(root / "Roms" / "GBA" / "saves");
  fs::create_directories(root / "Roms" / "GBA" / "empty");
  std::string big;
  for (int i = 0; i < 300000; ++i) big += std::to_string(i) + "\n";
  test::write_file(root / "Roms" / "GBA" / "game.gba", big);
  test::write_file(root / "Roms" / "GBA" / "saves" / "game.sav", "sav");
  test::write_file(root / "Roms" / "GBA" / ".hidden", "h");
  test::write_file(root / "Roms" / "GBA" / "日本.gba", "jp");
  fs::create_directories(root / "Empty");

  const Reply r = get("/api/v1/download?path=Roms/GBA");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(header_value(r.headers, "Content-Type"), "application/zip");
  EXPECT_EQ(header_value(r.headers, "Content-Disposition"), R"(attachment; filename="GBA.zip")");
  EXPECT_EQ(header_value(r.headers, "Transfer-Encoding"), "chunked");
  EXPECT_EQ(header_value(r.headers, "Access-Control-Allow-Origin"), "*");
  const test::ZipReport zip = test::inspect_zip(r.body_file);
  ASSERT_TRUE(zip.readable) << zip.errors;
  EXPECT_TRUE(zip.unzip_ok) << zip.errors;
  EXPECT_EQ(zip.entries.size(), 6u);
  EXPECT_EQ(zip.entries.at("game.gba").data, big);
  EXPECT_EQ(zip.entries.at("saves/game.sav").data, "sav");
  EXPECT_EQ(zip.entries.at(".hidden").data, "h");
  EXPECT_EQ(zip.entries.at("日本.gba").data, "jp");
  EXPECT_EQ(zip.entries.at("empty/").mode, 040755u);
  EXPECT_EQ(zip.entries.at("game.gba").mode, 0100644u);
  // Every entry is dated 1980-01-01 00:00:00 even though SetUp runs the runner with TZ=JST-9.
  for (const auto& [name, info] : zip.entries) EXPECT_EQ(info.date, "1980-01-01 00:00:00") << name;

  // An empty folder still yields a readable archive, one with no entries.
  const Reply empty = get("/api/v1/download?path=Empty");
  ASSERT_EQ(empty.status, 200);
  const test::ZipReport empty_zip = test::inspect_zip(empty.body_file);
  EXPECT_TRUE(empty_zip.readable) << empty_zip.errors;
  EXPECT_TRUE(empty_zip.unzip_ok) << empty_zip.errors;
  EXPECT_TRUE(empty_zip.entries.empty());

  // Without a path the whole storage root is archived under the root's name.
  const Reply whole = get("/api/v1/download");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(header_value(whole.headers, "Content-Disposition"),
            R"(attachment; filename="SDCARD.zip")");
  EXPECT_EQ(test::inspect_zip(whole.body_file).entries.count("Roms/GBA/saves/game.sav"), 1u);
}

// Because a 500 with a plain-text body arrives, the archivability check must reject the folder
// before any archive bytes or zip headers go out.
TEST_F(FileApiTest, FolderArchiveFailuresAnswer500BeforeAnyByte) {
  fs::create_directories(root / "Big");
  test::write_file(root / "Big" / "small.txt", "s");
  {
    const int fd = ::open((root / "Big" / "huge.iso").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4294967296LL), 0);  // sparse, one byte over the entry limit
    ::close(fd);
  }
  // small.txt sits beside the oversized file, yet the whole download is refused.
  const Reply r = get("/api/v1/download?path=Big");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Server Error");
  EXPECT_EQ(header_value(r.headers, "Content-Type"), "text/plain; charset=UTF-8");
  // The runner goes on serving.
  EXPECT_EQ(get("/api/v1/files").status, 200);
}

// The cases run in order and share state. The two missing-path cases that pass through escape need
// that link still present, so escape is deleted after them. Roms goes last, after the Extra cases.
TEST_F(FileApiTest, Deletes) {
  fs::create_directories(root / "Roms" / "GBA");
  test::write_file(root / "Roms" / "GBA" / "game.gba", "g");
  test::write_file(root / "file.txt", "f");
  fs::create_directories(root / "Saves");
  test::write_file(root / "Saves" / "keep.sav", "k");
  fs::create_symlink(root / "Saves", root / "saves-link");
  // escape leads outside the root, and Roms/Out reaches outside through escape.
  fs::create_symlink(outside, root / "escape");
  fs::create_symlink(tmp / "nowhere", root / "dangling");
  // A second card mounted outside the root and linked into the tree, and a link inside the root
  // that leads out through another.
  const fs::path second_card = tmp / "card2";
  test::write_file(second_card / "GBA" / "game.gba", "second card");
  test::write_file(second_card / "NDS" / "game.nds", "second card");
  // The second card is reachable only through this link inside Roms.
  fs::create_symlink(second_card, root / "Roms" / "Extra");
  fs::create_symlink(root / "escape", root / "Roms" / "Out");

  struct Case {
    std::string query;
    int status;
    std::string body;
    std::string gone;  // what must be gone afterwards (relative to the root), or empty
  };
  // "", "/", ".", a backslash and "./" + "/." are all expected to be the root. "../SDCARD" is
  // invalid even though it would lead back to the root.
  const std::vector<Case> cases = {
      {"", 400, R"({"error":"Cannot delete root"})", ""},
      {"?path=", 400, R"({"error":"Cannot delete root"})", ""},
      {"?path=/", 400, R"({"error":"Cannot delete root"})", ""},
      {"?path=.", 400, R"({"error":"Cannot delete root"})", ""},
      {"?path=%5C", 400, R"({"error":"Cannot delete root"})", ""},
      {"?path=./%2F.", 400, R"({"error":"Cannot delete root"})", ""},
      {"?path=../SDCARD", 400, R"({"error":"Invalid path"})", ""},
      {"?path=missing.txt", 500, R"({"error":"Failed to delete"})", ""},
      {"?path=escape/missing.txt", 500, R"({"error":"Failed to delete"})", ""},
      {"?path=Roms/Out/missing.txt", 500, R"({"error":"Failed to delete"})", ""},
      // Linked folders on the way are followed as the listing does; the named item never is.
      {"?path=Roms/Extra/GBA/game.gba", 200, R"({"success":true})", "Roms/Extra/GBA/game.gba"},
      {"?path=Roms/Extra/NDS", 200, R"({"success":true})", "Roms/Extra/NDS"},
      {"?path=escape", 200, R"({"success":true})", "escape"},
      {"?path=saves-link", 200, R"({"success":true})", "saves-link"},
      {"?path=dangling", 200, R"({"success":true})", "dangling"},
      {"?path=file.txt", 200, R"({"success":true})", "file.txt"},
      {"?path=Roms", 200, R"({"success":true})", "Roms"},
  };
  for (const Case& c : cases) {
    const Reply r = post("/api/v1/delete" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
    // Only success replies are labelled JSON; error replies are text/plain despite their JSON
    // bodies.
    EXPECT_EQ(header_value(r.headers, "Content-Type"),
              c.status == 200 ? "application/json; charset=utf-8" : "text/plain; charset=UTF-8")
        << c.query;
    if (!c.gone.empty()) {
      // symlink_status does not follow links, so a link left behind, even a dangling one, still
      // counts as existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(root / c.gone))) << c.query;
    }
  }
  // Links went as links: what they pointed to is still there.
  EXPECT_EQ(test::read_file(root / "Saves" / "keep.sav"), "k");
  EXPECT_EQ(test::read_file(outside / "victim.txt"), kSecret);
  // Deleting Roms removed the Extra link without entering it, so GBA on the second card remains.
  // NDS is gone because it was deleted through the link on purpose.
  EXPECT_TRUE(fs::is_directory(second_card / "GBA"));
  EXPECT_FALSE(fs::exists(second_card / "NDS"));
  EXPECT_TRUE(fs::is_directory(root));
  // Wrong methods are not routed.
  EXPECT_EQ(get("/api/v1/delete?path=Saves").status, 404);
  EXPECT_TRUE(fs::exists(root / "Saves" / "keep.sav"));
}

}  // namespace
}  // namespace lumo
