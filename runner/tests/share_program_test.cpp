// Share links against the real runner on a loopback port over a temporary storage root, driven by
// curl: the lookup's examples, the pages read back with Python's HTML parser, downloads and their
// temporary archives, tokens, and share texts that try to reach a secret planted outside the root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "raw_http_client.h"
#include "share/share_tokens.h"
#include "test_support.h"
#include "url_codec.h"
#include "zip_inspect.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Planted in files outside the storage root; any reply body or archive entry containing it means a
// file outside the root was served.
constexpr const char* kSecret = "TOP-SECRET-SHARE-4711";
// A name built of HTML markup, used to check that pages show names as text and never as elements.
const std::string kEvilName = "<img src=x onerror=alert(1)>.txt";
// The content type of the runner's error replies, spelled "UTF-8" in upper case unlike the share
// downloads' "utf-8".
const std::string kTextType = "text/plain; charset=UTF-8";
const std::string kHtmlType = "text/html; charset=utf-8";

// Reads a page with html.parser and reports what a browser would show: the title, the text of each
// element (by class, or by tag when it has none), every link, and every tag name met.
constexpr const char* kPageReader = R"PY(
import json, sys
from html.parser import HTMLParser
VOID = {'meta', 'br', 'img', 'input', 'link', 'hr', 'area', 'base', 'col', 'embed', 'source',
        'track', 'wbr'}
class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open, self.tags, self.text, self.links, self.lang = [], [], {}, [], None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        if tag == 'html':
            self.lang = a.get('lang')
        if tag == 'a':
            self.links.append({'href': a.get('href'), 'download': 'download' in a,
                               'title': a.get('title')})
        if tag in VOID:
            return
        key = a.get('class') or tag
        self.text.setdefault(key, []).append('')
        self.open.append((tag, key, len(self.text[key]) - 1))
    def handle_endtag(self, tag):
        while self.open:
            if self.open.pop()[0] == tag:
                break
    def handle_data(self, data):
        for _, key, i in self.open:
            self.text[key][i] += data
r = Reader()
r.feed(open(sys.argv[1], encoding='utf-8', errors='strict').read())
r.close()
print(json.dumps({'tags': r.tags, 'text': r.text, 'links': r.links, 'lang': r.lang,
                  'open': [t for t, _, _ in r.open]}))
)PY";

// One HTTP answer as curl saved it: status and parsed headers from the header file, and the body
// both in memory and on disk for the HTML and zip readers.
struct Reply {
  int status = 0;
  test::ParsedResponse head;
  std::string body;
  fs::path body_file;

  // Takes the header name in lower case; a missing header gives "", so comparing with "" asserts
  // that the header is absent.
  std::string header(const std::string& lower) const { return head.header(lower).value_or(""); }
};

// Holds the JSON printed by kPageReader, where "text" maps a class, or a tag without class, to the
// texts of its elements in document order.
struct Page {
  json doc;
  std::string text(const std::string& key, std::size_t i = 0) const {
    // A missing key or index returns a marker naming the key, which equals no expected text and
    // shows up in the failure message.
    if (!doc["text"].contains(key) || doc["text"][key].size() <= i) return "<missing " + key + ">";
    return doc["text"][key][i].get<std::string>();
  }
  std::size_t count(const std::string& key) const {
    return doc["text"].contains(key) ? doc["text"][key].size() : 0;
  }
  bool has_tag(const std::string& tag) const {
    for (const auto& t : doc["tags"])
      if (t == tag) return true;
    return false;
  }
};

// Each test gets its own temporary tree: the storage root given to the runner, the runner's folder
// for archives, and a folder beside the root holding the secret. Extra files must be written
// before start(), and start() must run before any request.
class ShareProgramTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path root = tmp / "SDCARD";
  fs::path temp_dir = tmp / "runner-tmp";
  fs::path outside = tmp / "outside";
  int port = 0;
  std::string ip;
  std::unique_ptr<test::ChildProcess> runner;
  // Numbers the per-request folders that hold curl's header and body files.
  int request_no = 0;

  void SetUp() override {
    fs::create_directories(root / "Roms" / "GBA");
    fs::create_directories(root / "Pictures");
    fs::create_directories(root / "Music");
    fs::create_directories(temp_dir);
    fs::create_directories(outside / "deep");
    test::write_file(tmp / "secret-outside.txt", kSecret);
    test::write_file(outside / "victim.txt", kSecret);
    test::write_file(root / "Roms" / "GBA" / "My Game.gba", "game-bytes");
    test::write_file(root / "Roms" / "GBA" / "A+B 100%.gba", "plus-percent");
    test::write_file(root / "Roms" / kEvilName, "evil");
    test::write_file(root / "Pictures" / "a.png", "png");
    test::write_file(root / "Music" / "song", "no-ext");
    test::write_file(root / "top.txt", "top");
    // Out is a link from inside the root to a folder outside it; the traversal cases go through
    // Out/.. to test which side of the link is used.
    fs::create_symlink(outside / "deep", root / "Out");
  }

  // Starts the runner; `wrapper` is put in front of the command (a shell with limits, setpriv).
  void start(const std::vector<std::string>& wrapper = {},
             std::optional<fs::path> tmp_setting = std::nullopt) {
    // A port found free can be taken before the runner binds it, so a start that never prints its
    // URL is retried on a fresh port, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = test::free_tcp_port();
      std::vector<std::string> argv = wrapper;
      for (const auto& a :
           test::program_command(test::runner_program(),
                                 {"-p", std::to_string(port), "--storage-root", root.string()}))
        argv.push_back(a);
      // LUMO_TMP_DIR points the runner's archives at temp_dir or the chosen path; the hotspot
      // marker and card root point at paths that do not exist.
      runner = std::make_unique<test::ChildProcess>(
          argv, std::vector<std::string>{"LUMO_TMP_DIR=" + tmp_setting.value_or(temp_dir).string(),
                                         "LUMO_HOTSPOT_MARKER=" + (tmp / "no-hotspot").string(),
                                         "LUMO_SDCARD_ROOT=" + (tmp / "no-card").string()});
      if (runner->wait_for_output("[Lumo-File Runner] Local network URL: ", 120s) &&
          runner->running())
        break;
    }
    ASSERT_TRUE(runner->running()) << runner->stderr_text();
    ASSERT_TRUE(test::wait_for_port(port, 60s)) << runner->stderr_text();
    const std::string out = runner->stdout_text();
    const std::string prefix = "Local network URL: http://";
    const std::size_t at = out.find(prefix) + prefix.size();
    ip = out.substr(at, out.find(':', at) - at);
  }

  Reply request(const std::string& method, const std::string& path_and_query,
                const std::optional<std::string>& data = std::nullopt) {
    const fs::path dir = tmp / ("reply" + std::to_string(++request_no));
    fs::create_directories(dir);
    Reply r;
    r.body_file = dir / "body";
    // -g stops curl from treating brackets and braces as globs and --path-as-is sends "../" in the
    // path unchanged, which the traversal cases rely on; -D and -o write headers and body into
    // this request's folder.
    std::vector<std::string> argv = {"curl", "-sS",
                                     "-g",   "--path-as-is",
                                     "-D",   (dir / "head").string(),
                                     "-o",   r.body_file.string()};
    // HEAD goes through --head, since "-X HEAD" would make curl wait for a body the server does
    // not send.
    if (method == "HEAD") {
      argv.push_back("--head");
    } else {
      argv.insert(argv.end(), {"-X", method});
    }
    if (data) argv.insert(argv.end(), {"--data-binary", *data});
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path_and_query);
    (void)test::run_command(argv);
    const std::string head = fs::exists(dir / "head") ? test::read_file(dir / "head") : "";
    r.head = test::parse_response(head, true);
    r.status = r.head.status;
    r.body = fs::exists(r.body_file) ? test::read_file(r.body_file) : "";
    return r;
  }
  Reply get(const std::string& pq) { return request("GET", pq); }

  Page read_page(const Reply& r) {
    // The reader takes a file name, so the page is read from the body file curl wrote.
    const auto py = test::run_command({"/usr/bin/python3", "-c", kPageReader, r.body_file});
    Page page;
    page.doc = json::parse(py.out, nullptr, false);
    EXPECT_FALSE(page.doc.is_discarded()) << py.err;
    // If the reader printed no valid JSON, an empty document keeps later lookups from throwing, so
    // each check fails with its own message.
    if (page.doc.is_discarded()) page.doc = json{{"text", json::object()}, {"tags", json::array()}};
    // Every element the reader opened must have been closed, and the html element must carry
    // lang="vi".
    EXPECT_TRUE(page.doc["open"].empty()) << "unclosed elements";
    EXPECT_EQ(page.doc["lang"], "vi");
    return page;
  }

  // Lists the runner's temporary folder; empty means every archive the runner made has been
  // removed.
  std::vector<std::string> leftover_archives() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_dir)) names.push_back(e.path().filename());
    return names;
  }

  // The href the page's main button must carry for a relative path.
  std::string main_link(const std::string& rel) const {
    return "/share?path=" + url_encode(rel) + "&download=1";
  }
};

// Every share reply, including errors and JSON replies, must carry these three CORS headers.
void expect_cors(const Reply& r) {
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.header("access-control-allow-headers"), "*");
}

TEST_F(ShareProgramTest, LinksFindTheirItem) {
  start();
  const std::string abs_game = url_encode((root / "Roms/GBA/My Game.gba").string());
  struct Case {
    std::string url;
    std::optional<std::string> name;  // the page's heading; nullopt: the not-found page
    std::string shown;                // the not-found page's share text
  };
  // "+" in a query decodes to a space, so "A+B" needs %2B there, while the /share/ path form
  // decodes only percent escapes and its not-found page shows the text undecoded; "/share/" and a
  // missing or empty path give the not-found page with an empty share text; path wins over token,
  // and an unknown token falls through to the name lookup.
  const Case cases[] = {
      {"/share?path=Roms%2FGBA%2FMy%20Game.gba", "My Game.gba", ""},  // the explorer's form
      {"/share?path=Roms%2FGBA%2FA%2BB%20100%25.gba", "A+B 100%.gba", ""},
      {"/share?path=Roms%2FGBA%2FA+B%20100%25.gba", std::nullopt, "Roms/GBA/A B 100%.gba"},
      {"/share/Roms/GBA/A%2BB%20100%25.gba", "A+B 100%.gba", ""},
      {"/share/Roms%2FGBA%2FMy%20Game.gba", "My Game.gba", ""},
      {"/share?path=My%20Game.gba", "My Game.gba", ""},  // through the scan
      {"/share?path=song", "song", ""},                  // through the search folders
      {"/share?path=Pictures", "Pictures", ""},
      {"/share?path=" + abs_game, "My Game.gba", ""},  // an absolute path inside the root
      {"/share?path=%2Fetc%2Fpasswd", std::nullopt, "/etc/passwd"},
      {"/share?path=" + url_encode((tmp / "secret-outside.txt").string()), std::nullopt,
       (tmp / "secret-outside.txt").string()},
      {"/share/", std::nullopt, ""},
      {"/share?download=1", std::nullopt, ""},
      {"/share?path=", std::nullopt, ""},
      {"/share/no%20such%3Cthing%3E", std::nullopt, "no%20such%3Cthing%3E"},  // shown undecoded
      {"/share?path=no%20such%3Cthing%3E", std::nullopt, "no such<thing>"},
      {"/share?token=Pictures", "Pictures", ""},
      {"/share?path=Pictures&token=Music", "Pictures", ""},
      {"/share?path=" + url_encode(kEvilName), kEvilName, ""},
  };
  // Every reply, found or not, is HTML with an exact content length, CORS headers and no img or
  // script element.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Reply r = get(c.url);
    EXPECT_EQ(r.header("content-type"), kHtmlType);
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    expect_cors(r);
    const Page page = read_page(r);
    if (c.name) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(page.text("name"), *c.name);
      EXPECT_EQ(page.text("title"), "TrimUI Share • " + *c.name);
    } else {
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(page.text("title"), "TrimUI Share • Không tìm thấy");
      // The not-found page echoes the share text in bold and inside its sentence, and has a single
      // link, back to the web manager.
      EXPECT_EQ(page.text("b"), c.shown);
      EXPECT_EQ(page.text("p"), "Tệp tin hoặc thư mục " + c.shown +
                                    " không tồn tại hoặc đã được di chuyển trên máy TrimUI.");
      ASSERT_EQ(page.doc["links"].size(), 1u);
      EXPECT_EQ(page.doc["links"][0]["href"], "http://" + ip + ":" + std::to_string(port) + "/");
    }
    EXPECT_FALSE(page.has_tag("img"));
    EXPECT_FALSE(page.has_tag("script"));
  }
}

TEST_F(ShareProgramTest, FilePageShowsEscapedNameMetaAndButtons) {
  start();
  // The markup name is percent-encoded into the query; the raw body must not contain a literal
  // "<img".
  const Reply r = get("/share?path=Roms%2F" + url_encode(kEvilName));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("<img"), std::string::npos);
  const Page page = read_page(r);
  EXPECT_EQ(page.text("name"), kEvilName);
  // "evil" is 4 bytes; the extension after the last dot is shown upper-cased.
  EXPECT_EQ(page.text("meta"), "💾 4 B • Định dạng .TXT");
  EXPECT_EQ(page.text("icon"), "📄");
  EXPECT_EQ(page.text("brand"), "TrimUI Handheld");
  EXPECT_EQ(page.text("pill"), "Chia Sẻ Không Dây");
  EXPECT_EQ(page.count("list"), 0u);
  ASSERT_EQ(page.doc["links"].size(), 2u);
  EXPECT_EQ(page.doc["links"][0]["href"], main_link("Roms/" + kEvilName));
  EXPECT_TRUE(page.doc["links"][0]["download"]);
  EXPECT_EQ(page.text("main"), "📥 Tải Về Điện Thoại (4 B)");
  EXPECT_EQ(page.doc["links"][1]["href"], "http://" + ip + ":" + std::to_string(port) + "/");
  EXPECT_EQ(page.text("web"), "🌐 Vào Trình Quản Lý Web TrimUI");

  // The main button downloads the file itself.
  const Reply d = get(page.doc["links"][0]["href"].get<std::string>());
  // The file behind the main button keeps the .txt type from the MIME table, spelled in lower
  // case.
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.body, "evil");
  EXPECT_EQ(d.header("content-type"), "text/plain; charset=utf-8");

  // A file without extension.
  const Page plain = read_page(get("/share?path=Music%2Fsong"));
  // "song" has no extension, so the meta line ends in a bare dot, the generic icon is used and the
  // download is application/octet-stream.
  EXPECT_EQ(plain.text("meta"), "💾 6 B • Định dạng .");
  EXPECT_EQ(plain.text("icon"), "💾");
  const Reply song = get("/share?path=Music%2Fsong&dl");
  EXPECT_EQ(song.header("content-type"), "application/octet-stream");
  EXPECT_EQ(song.body, "no-ext");
}

TEST_F(ShareProgramTest, FolderPageCountsEveryVisibleEntryAndListsFifty) {
  fs::create_directories(root / "Big" / "Sub");
  // File i holds i*100 bytes: 100*(118*119/2) = 702,100 bytes, shown as 702100/1024 ≈ 685.6 KB;
  // the three hidden files add 15,000 bytes that must not count.
  for (int i = 0; i < 119; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.gba", i);
    test::write_file(root / "Big" / name, std::string(static_cast<std::size_t>(i) * 100, 'g'));
  }
  for (const char* hidden : {".hidden", ".DS_Store", ".cache"})
    test::write_file(root / "Big" / hidden, std::string(5000, 'h'));
  start();
  const Reply r = get("/share?path=Big");
  ASSERT_EQ(r.status, 200);
  const Page page = read_page(r);
  EXPECT_EQ(page.text("name"), "Big");
  EXPECT_EQ(page.text("icon"), "📁");
  // 119 files and one folder; the total is not recursive and leaves out hidden files.
  EXPECT_EQ(page.text("meta"), "📁 Thư mục • 120 tệp tin (685.6 KB)");  // 702,100 bytes
  EXPECT_EQ(page.text("main"), "📦 Tải Cả Thư Mục (.ZIP)");
  ASSERT_EQ(page.count("list"), 1u);
  EXPECT_EQ(page.text("span", 0), "📋 Danh Sách Tệp Tin (120)");
  EXPECT_EQ(page.text("hint"), "Bấm ⬇ để tải lẻ");
  ASSERT_EQ(page.count("row-name"), 50u);
  // "Sub" sorts before "f000.gba" in byte order, so row 49 is f048.gba with 4,800 bytes, about 4.7
  // KB.
  EXPECT_EQ(page.text("row-name", 0), "Sub");
  EXPECT_EQ(page.text("row-size", 0), "Thư mục");
  EXPECT_EQ(page.text("row-name", 1), "f000.gba");
  EXPECT_EQ(page.text("row-size", 1), "0 B");
  EXPECT_EQ(page.text("row-name", 49), "f048.gba");
  EXPECT_EQ(page.text("row-size", 49), "4.7 KB");
  EXPECT_EQ(page.text("row-icon", 1), "🎮");
  // Links: the main button, the web manager, 50 row buttons to the file API.
  const auto& links = page.doc["links"];
  // Main button, web manager, then one per row: links[3] is f000.gba's row and links[51] the last
  // row, f048.gba.
  ASSERT_EQ(links.size(), 52u);
  EXPECT_EQ(links[0]["href"], main_link("Big"));
  EXPECT_EQ(links[1]["href"], "http://" + ip + ":" + std::to_string(port) + "/");
  EXPECT_EQ(links[3]["href"], "/api/v1/download?path=Big%2Ff000.gba");
  EXPECT_EQ(links[3]["title"], "Tải về");
  EXPECT_TRUE(links[3]["download"]);
  const Reply row = get(links[51]["href"].get<std::string>());
  EXPECT_EQ(row.status, 200);
  EXPECT_TRUE(row.body == std::string(4800, 'g'));
}

TEST_F(ShareProgramTest, DownloadFlagAndHead) {
  start();
  struct Case {
    std::string url;
    std::string body;
    std::string type;
    std::string disposition;
  };
  // Any download or dl key asks for the file whatever its value, so download=0 and an empty dl=
  // both download; the disposition names the file and the type comes from the extension.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Reply r = get(c.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-type"), c.type);
    EXPECT_EQ(r.header("content-disposition"), c.disposition);
    EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size()));
    // No transfer-encoding header: downloads are framed by content-length, never chunked.
    EXPECT_EQ(r.header("transfer-encoding"), "");
    expect_cors(r);
  }

  // A large file still carries its length rather than chunked framing.
  test::write_file(root / "large.bin", std::string(3 << 20, 'L'));
  const Reply large = get("/share?path=large.bin&dl");
  // 3 << 20 is 3,145,728 bytes.
  EXPECT_EQ(large.header("content-length"), std::to_string(3 << 20));
  EXPECT_EQ(large.body.size(), std::size_t{3} << 20);

  // HEAD answers with the same status and headers as GET, and no body.
  for (const std::string url : {"/share?path=Pictures", "/share?path=top.txt", "/share/missing",
                                "/share?path=top.txt&dl", "/share?path=Roms&dl", "/share/"}) {
    SCOPED_TRACE(url);
    const Reply g = get(url);
    // HEAD goes over a raw connection rather than curl, so any bytes after the header block are
    // seen; raw.size() equal to consumed means no body followed.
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
  // The archives made for the GET and HEAD of Roms&dl must be gone as well.
  EXPECT_TRUE(leftover_archives().empty());
}

TEST_F(ShareProgramTest, FolderDownloadsAreArchivesOfTheirOwn) {
  // Two folders of incompressible data, so the archives take a while to write.
  std::mt19937 random(7);
  // Bytes from a fixed-seed generator do not compress and are the same on every run; 256 << 10 is
  // 256 KiB, four files per folder.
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
  // Hidden files go into the archive even though the folder summary leaves them out.
  test::write_file(root / "First" / ".hidden", "hidden files travel too");
  start();

  std::vector<Reply> replies(4);
  std::vector<std::thread> clients;
  // Four clients at once, two per folder; each thread writes only its own slot in replies, and
  // each request must get its own complete archive.
  for (int i = 0; i < 4; ++i) {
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
    // First's archive holds its four files under inner/ plus .hidden and one more entry, hence the
    // expected size plus 2.
    EXPECT_EQ(zip.entries.size(), expected.size() + (is_first ? 2 : 0));
    for (const auto& [name, data] : expected) {
      const std::string entry = is_first ? "inner/" + name : name;
      ASSERT_TRUE(zip.entries.count(entry)) << entry;
      EXPECT_TRUE(zip.entries.at(entry).data == data) << entry;
      // Entries carry a fixed timestamp, 1980-01-01, rather than the files' own times.
      EXPECT_EQ(zip.entries.at(entry).date, "1980-01-01 00:00:00");
    }
  }
  EXPECT_TRUE(leftover_archives().empty());
}

TEST_F(ShareProgramTest, TokensLeadToTheirItem) {
  start();
  // The body is JSON naming a path relative to the root.
  const Reply made = request("POST", "/api/v1/shares", R"({"path":"Roms/GBA/My Game.gba"})");
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(made.header("content-type"), "application/json; charset=utf-8");
  expect_cors(made);
  const json j = json::parse(made.body);
  const std::string token = j["token"];
  // The reply is compared byte for byte: keys in this order, and a url built from the runner's
  // address and the token.
  EXPECT_EQ(made.body, R"({"is_dir":false,"name":"My Game.gba","token":")" + token +
                           R"(","url":"http://)" + ip + ":" + std::to_string(port) + "/share/" +
                           token + "\"}");
  // The token is the creation time in hex milliseconds: not after now, less than 600,000 ms (ten
  // minutes) before it, and written in share_token's own form.
  const auto millis = std::stoull(token, nullptr, 16);
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  EXPECT_LE(millis, now);
  EXPECT_GT(millis + 600000, now);
  EXPECT_EQ(token, share_token(millis));

  // A token works as /share/<token>, as ?token=, and with a download flag.
  EXPECT_EQ(read_page(get("/share/" + token)).text("name"), "My Game.gba");
  EXPECT_EQ(read_page(get("/share?token=" + token)).text("name"), "My Game.gba");
  EXPECT_EQ(get("/share/" + token + "?dl").body, "game-bytes");

  // A leading slash and unknown extra keys are accepted.
  const Reply folder = request("POST", "/api/v1/shares", R"({"path":"/Pictures","extra":1})");
  ASSERT_EQ(folder.status, 200);
  EXPECT_EQ(json::parse(folder.body)["is_dir"], true);
  EXPECT_EQ(json::parse(folder.body)["name"], "Pictures");

  // A token for a missing item is handed out; its link finds nothing.
  const Reply missing = request("POST", "/api/v1/shares", R"({"path":"Roms/later.gba"})");
  ASSERT_EQ(missing.status, 200);
  const std::string missing_token = json::parse(missing.body)["token"];
  EXPECT_EQ(get("/share/" + missing_token).status, 404);

  // Each body is rejected with 400: empty or non-JSON text, a missing or non-string path, a
  // top-level array, a path leaving the root, an embedded NUL, and a valid object after 100,000
  // spaces.
  const std::vector<std::string> invalid = {"",
                                            "not json",
                                            "{}",
                                            R"({"path":5})",
                                            R"({"path":null})",
                                            R"(["path"])",
                                            R"({"path":"../secret-outside.txt"})",
                                            R"({"path":"Roms/../.."})",
                                            R"({"path":"a\u0000b"})",
                                            std::string(100000, ' ') + R"({"path":"top.txt"})"};
  for (const std::string& body : invalid) {
    SCOPED_TRACE(body.substr(0, 40));
    const Reply r = request("POST", "/api/v1/shares", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Invalid request"})");
    // The error body is JSON but is sent with the text type kTextType.
    EXPECT_EQ(r.header("content-type"), kTextType);
    expect_cors(r);
  }
  // The shares endpoint answers only POST; GET gives 404.
  EXPECT_EQ(get("/api/v1/shares").status, 404);
}

TEST_F(ShareProgramTest, ASecretOutsideTheRootIsNeverServed) {
  // Out/../victim.txt names outside/victim.txt for the kernel but root/victim.txt lexically; this
  // decoy makes the lexical file exist, so it is what can be served.
  test::write_file(root / "victim.txt", "decoy");  // what Out/../victim.txt names inside
  start();
  const std::string secret = url_encode((tmp / "secret-outside.txt").string());
  // The cases try "..", encoded dots and backslashes, absolute paths outside the root, paths
  // through the Out link, NUL and an invalid byte, in the query, token and path forms, with and
  // without download.
  const std::string urls[] = {
      "/share?path=..%2Fsecret-outside.txt",
      "/share?path=%2E%2E%2Fsecret-outside.txt",
      "/share?path=..%5Csecret-outside.txt",
      "/share?path=Roms%2F..%2F..%2Fsecret-outside.txt",
      "/share?path=" + secret,
      "/share?path=" + secret + "&dl",
      "/share?path=" + url_encode(root.string() + "/../secret-outside.txt") + "&dl",
      "/share?path=" + url_encode(root.string() + "/Out/../victim.txt") + "&dl",
      "/share?path=" + url_encode(root.string() + "/Out/../../secret-outside.txt") + "&dl",
      "/share?path=secret-outside.txt&dl",
      "/share?path=victim.txt&dl",
      "/share?path=..",
      "/share?path=..&dl",
      "/share?path=%2F..&dl",
      "/share?path=.&dl",
      "/share?path=..%00",
      "/share?path=%00&dl",
      "/share?path=top.txt%00.exe&dl",
      "/share?path=..%2F%00&dl",
      "/share?path=%FF&dl",
      "/share?token=..%2Fsecret-outside.txt&dl",
      "/share/..%2Fsecret-outside.txt?dl",
      "/share/../secret-outside.txt?dl",
      "/share/%2e%2e/secret-outside.txt?dl",
      "/share/..%00?dl",
      "/share/top.txt%00.exe?dl",
      "/share/Out%2F..%2Fvictim.txt?dl",
      "/share/" + secret + "?dl",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const Reply r = get(url);
    // Each answer is a page, a download or not found, never an error status, and its body never
    // holds the secret.
    EXPECT_TRUE(r.status == 200 || r.status == 404) << r.status;
    EXPECT_EQ(r.body.find(kSecret), std::string::npos);
    // An archive body is compressed, so each entry is unpacked and checked for the secret and for
    // the outside file's name.
    if (r.header("content-type") == "application/zip") {
      const test::ZipReport zip = test::inspect_zip(r.body_file);
      for (const auto& [name, entry] : zip.entries) {
        EXPECT_EQ(entry.data.find(kSecret), std::string::npos) << name;
        EXPECT_EQ(name.find("secret-outside"), std::string::npos) << name;
      }
    }
  }
  // The NUL is never cut off: top.txt is not served as top.txt<NUL>.exe.
  EXPECT_EQ(get("/share?path=top.txt%00.exe&dl").status, 404);
  // The path form through Out/.. serves the root's own decoy, not outside/victim.txt.
  EXPECT_EQ(get("/share/" + url_encode(root.string() + "/Out/../victim.txt") + "?dl").body,
            "decoy");
  // The outside file must be unchanged after all the requests.
  EXPECT_EQ(test::read_file(outside / "victim.txt"), kSecret);
  EXPECT_TRUE(leftover_archives().empty());
}

TEST_F(ShareProgramTest, ArchiveFailuresRemoveTheTemporaryFile) {
  // A file-size limit stands in for a full temporary folder: writes past it fail with EFBIG.
  std::string noise(2 << 20, '\0');
  // A fixed seed gives 2 MiB of incompressible bytes, so the archive outgrows the file-size limit.
  std::mt19937 random(11);
  for (auto& c : noise) c = static_cast<char>(random());
  fs::create_directories(root / "Huge");
  test::write_file(root / "Huge" / "noise.bin", noise);
  fs::create_directories(root / "Small");
  test::write_file(root / "Small" / "a.txt", "small");
  // The shell sets the limit, ignores SIGXFSZ so an oversized write fails with EFBIG instead of
  // killing the process, then execs the runner command with "limited" as $0.
  start({"/bin/sh", "-c", "ulimit -f 256 && trap '' XFSZ && exec \"$@\"", "limited"});
  const Reply failed = get("/share?path=Huge&dl");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "500 Zip failed");
  EXPECT_EQ(failed.header("content-type"), kTextType);
  expect_cors(failed);
  // The half-written archive must be removed after the failure.
  EXPECT_TRUE(leftover_archives().empty());
  // A small archive still succeeds afterwards, and the runner is still alive.
  const Reply small = get("/share?path=Small&dl");
  EXPECT_EQ(small.status, 200);
  EXPECT_TRUE(test::inspect_zip(small.body_file).readable);
  EXPECT_TRUE(leftover_archives().empty());
  EXPECT_TRUE(runner->running());
}

TEST_F(ShareProgramTest, ArchiveIsRemovedWhenTheClientGoesAwayMidDownload) {
  // 12 MiB of random bytes, so the archive is still being sent when the connection closes.
  std::string noise(12 << 20, '\0');
  std::mt19937 random(5);
  for (auto& c : noise) c = static_cast<char>(random());
  fs::create_directories(root / "Huge");
  test::write_file(root / "Huge" / "noise.bin", noise);
  start();
  {
    test::RawConnection c(port);
    ASSERT_TRUE(c.connected());
    // The request leaves the connection open; leaving the block drops the socket as soon as the
    // header block arrives.
    c.send("GET /share?path=Huge&dl HTTP/1.1\r\nHost: t\r\n\r\n");
    std::string head;
    ASSERT_TRUE(c.read_until(head, "\r\n\r\n"));
    EXPECT_EQ(test::parse_response(head, true).status, 200);
  }  // gone after the first bytes
  // Removal can only follow the server noticing the closed connection, so the folder is polled for
  // up to 200 × 50 ms = 10 s.
  for (int i = 0; i < 200 && !leftover_archives().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(leftover_archives().empty());
  // The runner still serves after the aborted download.
  EXPECT_EQ(get("/share?path=top.txt&dl").body, "top");
}

TEST_F(ShareProgramTest, MissingTemporaryFolderCannotCreateTheArchive) {
  // LUMO_TMP_DIR points at a folder that does not exist.
  start({}, tmp / "no-such-folder");
  const Reply r = get("/share?path=Pictures&dl");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Cannot create zip");
  EXPECT_EQ(get("/share?path=top.txt&dl").body, "top");  // files need no temporary folder
}

TEST_F(ShareProgramTest, UnreadableFolderAndFile) {
  std::vector<std::string> wrapper;
  // Under root the runner goes through setpriv, which drops two capabilities from the bounding
  // set; without setpriv the test is skipped.
  if (::geteuid() == 0) {
    // Root reads everything; without these two capabilities it obeys the modes like anyone.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root's rights";
    wrapper = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
  }
  fs::create_directories(root / "Locked");
  test::write_file(root / "Locked" / "inside.txt", "inside");
  test::write_file(root / "closed.txt", "closed");
  // Modes are cleared before start and restored right after the three requests, before any ASSERT
  // can return early, so the tree can still be removed.
  fs::permissions(root / "Locked", fs::perms::none);
  fs::permissions(root / "closed.txt", fs::perms::none);
  start(wrapper);
  const Reply r = get("/share?path=Locked");
  const Reply zip = get("/share?path=Locked&dl");
  const Reply file = get("/share?path=closed.txt&dl");
  fs::permissions(root / "Locked", fs::perms::owner_all);
  fs::permissions(root / "closed.txt", fs::perms::owner_all);

  ASSERT_EQ(r.status, 200);
  const Page page = read_page(r);
  // The folder page is still served, with zero entries; only the archive and the file download
  // fail with 500.
  EXPECT_EQ(page.text("meta"), "📁 Thư mục • 0 tệp tin (0 B)");
  EXPECT_EQ(page.text("span", 0), "📋 Danh Sách Tệp Tin (0)");
  EXPECT_EQ(page.count("row"), 0u);
  EXPECT_EQ(zip.status, 500);
  EXPECT_EQ(zip.body, "500 Zip failed");
  EXPECT_EQ(file.status, 500);
  EXPECT_EQ(file.body, "500 Cannot open file");
  EXPECT_TRUE(leftover_archives().empty());
}

}  // namespace
}  // namespace lumo
