// Share links against the real runner on a loopback port over a temporary storage root, driven by
// curl: the fixture card (with a secret planted outside the root), requests, and the pages read
// back with Python's HTML parser.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "raw_http_client.h"
#include "runner_process.h"
#include "test_support.h"
#include "url_codec.h"

namespace lumo::share_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Content written to both files outside the storage root in SetUp, so finding it in any reply body
// shows that data from beyond the root was served.
inline constexpr const char* kSecret = "TOP-SECRET-SHARE-4711";
// A file name that holds an HTML tag, created under Roms in SetUp, so a page listing it can be
// checked with has_tag for an element that a browser would build from the name.
inline const std::string kEvilName = "<img src=x onerror=alert(1)>.txt";
// The exact Content-Type strings that replies are compared against; the charset is spelled in
// different letter case in each, so the comparisons are case-sensitive.
inline const std::string kTextType = "text/plain; charset=UTF-8";
inline const std::string kHtmlType = "text/html; charset=utf-8";

// Reads a page with html.parser and reports what a browser would show: the title, the text of each
// element (by class, or by tag when it has none), every link, and every tag name met.
inline constexpr const char* kPageReader = R"PY(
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

// One curl exchange: the status taken from the parsed head, the body as text, and the file curl
// wrote it to, which read_page passes to the Python reader.
struct Reply {
  int status = 0;
  test::ParsedResponse head;
  std::string body;
  fs::path body_file;

  // Takes a lower-case name and yields an empty string when the header is absent, so expectations
  // compare text without first checking that the header is present.
  std::string header(const std::string& lower) const { return head.header(lower).value_or(""); }
};

struct Page {
  json doc;
  // Returns the i-th text gathered under a class or tag key, or a "<missing key>" marker when the
  // key or index is absent, so a failed expectation names the element instead of throwing.
  std::string text(const std::string& key, std::size_t i = 0) const {
    if (!doc["text"].contains(key) || doc["text"][key].size() <= i) return "<missing " + key + ">";
    return doc["text"][key][i].get<std::string>();
  }
  std::size_t count(const std::string& key) const {
    return doc["text"].contains(key) ? doc["text"][key].size() : 0;
  }
  // Also true for void tags, because the reader records every start tag before it skips void ones.
  bool has_tag(const std::string& tag) const {
    for (const auto& t : doc["tags"])
      if (t == tag) return true;
    return false;
  }
};

class ShareProgramTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path root = tmp / "SDCARD";
  fs::path temp_dir = tmp / "runner-tmp";
  fs::path outside = tmp / "outside";
  int port = 0;
  std::string ip;
  std::unique_ptr<test::RunnerProcess> runner;
  std::atomic<int> request_no{0};  // requests may be sent from several threads at once

  // "A+B 100%.gba" holds characters that are special in query strings, "song" has no extension,
  // and Out is a symlink inside the root that points at a folder outside it.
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
    fs::create_symlink(outside / "deep", root / "Out");
  }

  // Starts the runner; `wrapper` is put in front of the command (a shell with limits, setpriv).
  void start(const std::vector<std::string>& wrapper = {},
             std::optional<fs::path> tmp_setting = std::nullopt) {
    // LUMO_TMP_DIR defaults to temp_dir, the folder that leftover_archives lists; tmp_setting lets
    // a test point it somewhere else.
    runner = test::RunnerProcess::start(
        tmp.path(), root, {"LUMO_TMP_DIR=" + tmp_setting.value_or(temp_dir).string()}, wrapper);
    // This ASSERT sits in a helper, so a failure leaves only start and not the test; the runner's
    // stderr is printed with it.
    ASSERT_TRUE(runner && runner->child().running()) << runner->child().stderr_text();
    port = runner->port();
    const std::string out = runner->child().stdout_text();
    const std::string prefix = "Local network URL: http://";
    const std::size_t at = out.find(prefix) + prefix.size();
    ip = out.substr(at, out.find(':', at) - at);
  }

  Reply request(const std::string& method, const std::string& path_and_query,
                const std::optional<std::string>& data = std::nullopt) {
    // -g turns off curl's URL globbing so brackets and braces reach the runner literally;
    // --path-as-is keeps "." and ".." segments instead of letting curl collapse them.
    std::vector<std::string> options = {"-g", "--path-as-is"};
    if (method == "HEAD") {
      // --head instead of -X HEAD, because with -X HEAD curl waits for a body that never arrives.
      options.push_back("--head");
    } else {
      options.insert(options.end(), {"-X", method});
    }
    if (data) options.insert(options.end(), {"--data-binary", *data});
    // The counter is pre-incremented atomically, so requests sent at the same time write distinct
    // files such as reply1 and reply2.
    const test::CurlReply sent = test::curl_into(tmp / ("reply" + std::to_string(++request_no)),
                                                 options, runner->url(path_and_query));
    Reply r;
    r.head = test::parse_response(sent.headers, true);
    r.status = r.head.status;
    r.body = sent.body;
    r.body_file = sent.body_file;
    return r;
  }
  Reply get(const std::string& pq) { return request("GET", pq); }

  // If the reader's output is not JSON, a failure is recorded and empty text and tags are put in
  // its place, so later lookups report missing keys instead of throwing; each page must also close
  // every element and declare lang "vi".
  Page read_page(const Reply& r) {
    const auto py = test::run_command({"/usr/bin/python3", "-c", kPageReader, r.body_file});
    Page page;
    page.doc = json::parse(py.out, nullptr, false);
    EXPECT_FALSE(page.doc.is_discarded()) << py.err;
    if (page.doc.is_discarded()) page.doc = json{{"text", json::object()}, {"tags", json::array()}};
    EXPECT_TRUE(page.doc["open"].empty()) << "unclosed elements";
    EXPECT_EQ(page.doc["lang"], "vi");
    return page;
  }

  // An empty list means nothing was left behind in the runner's temporary folder.
  std::vector<std::string> leftover_archives() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_dir)) names.push_back(e.path().filename());
    return names;
  }

  // The download link a share page is expected to carry for rel: the path URL-encoded, followed by
  // download=1.
  std::string main_link(const std::string& rel) const {
    return "/share?path=" + url_encode(rel) + "&download=1";
  }
};

// All three CORS headers must match exactly.
inline void expect_cors(const Reply& r) {
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.header("access-control-allow-headers"), "*");
}

}  // namespace lumo::share_test
