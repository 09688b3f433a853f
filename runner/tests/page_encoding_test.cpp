// The runner's pages go out gzip-compressed to clients that take it: the portal page and the share
// pages, checked over the real program with curl and a raw socket.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "raw_http_client.h"
#include "runner_process.h"
#include "test_support.h"
#include "web/page_reply.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// The bytes inside a gzip stream, or "<bad gzip>".
std::string gunzip(const std::string& data) {
  z_stream zs{};
  // The window-bits value 15 + 16 tells zlib to expect a gzip header and trailer rather than a
  // zlib wrapper, with the largest window of 2^15 bytes.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<bad gzip>";
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int result = Z_OK;
  // inflate returns Z_OK while it is still making progress. The loop ends at Z_STREAM_END, at
  // Z_BUF_ERROR when the input runs out before the stream ends, or at any error code.
  while (result == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    result = inflate(&zs, Z_NO_FLUSH);
    // Only the bytes produced this round are appended: the buffer size minus the room inflate left
    // unused.
    out.append(buf, sizeof buf - zs.avail_out);
  }
  // The text counts only when the gzip end was reached and no input bytes trail it. A cut-off
  // stream, or bytes after the trailer, give the marker instead.
  const bool whole = result == Z_STREAM_END && zs.avail_in == 0;
  // This runs on every path after a successful init, so zlib's state is freed whether or not the
  // stream was whole.
  inflateEnd(&zs);
  return whole ? out : "<bad gzip>";
}

TEST(GzipCompress, SameTextGivesTheSameBytesAndUnpacksToIt) {
  std::string text;
  // Builds 3000 near-identical rows of roughly 33 bytes each, about 100 KB of repetitive UTF-8
  // that should compress well.
  for (int i = 0; i < 3000; ++i) text += "<div class=\"row\">Tệp " + std::to_string(i) + "</div>\n";
  // Covers the empty text, a single byte, and the large text.
  for (const std::string& input : {std::string(), std::string("x"), text}) {
    SCOPED_TRACE(input.size());
    const auto once = gzip_compress(input);
    ASSERT_TRUE(once);
    // A second call must give identical bytes, so the output depends on nothing but the input.
    EXPECT_EQ(gzip_compress(input), once);
    EXPECT_EQ(gunzip(*once), input);
    // No time and no name in the header: the four time bytes are zero, no FNAME flag.
    ASSERT_GE(once->size(), 10u);
    EXPECT_EQ(once->substr(0, 3), std::string("\x1f\x8b\x08", 3));
    EXPECT_EQ(once->substr(3, 5), std::string(5, '\0'));
  }
  // The repetitive rows must shrink below a fifth of their size, that is under about 20 KB for the
  // roughly 100 KB text.
  EXPECT_LT(gzip_compress(text)->size(), text.size() / 5);
}

// Each test gets a fresh temporary card holding one GBA game and 30 NES files, with a runner
// process started over it. The scratch space lives beside the card, not inside it.
class PageEncodingTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path root = tmp / "card";
  std::unique_ptr<test::RunnerProcess> runner;
  // Gives each curl call its own reply file, so one test's replies never overwrite each other.
  int request_no = 0;

  void SetUp() override {
    fs::create_directories(root / "Roms" / "GBA");
    // The name holds <, & and ", so share pages for it must escape these characters in their HTML.
    test::write_file(root / "Roms" / "GBA" / "Game <1> & \"more\".gba", std::string(5000, 'g'));
    // Thirty entries give the Roms listing many rows.
    for (int i = 0; i < 30; ++i) {
      test::write_file(root / "Roms" / ("rom" + std::to_string(i) + ".nes"), "n");
    }
    runner = test::RunnerProcess::start(tmp / "scratch", root);
    // Stops the test when the runner did not come up, and prints what it wrote to stderr.
    ASSERT_TRUE(runner && runner->child().running()) << runner->child().stderr_text();
  }

  test::CurlReply curl(const std::vector<std::string>& options, const std::string& path) {
    // The counter is bumped before use, so the files are reply1, reply2 and so on.
    return test::curl_into(tmp / ("reply" + std::to_string(++request_no)), options,
                           runner->url(path));
  }

  // One request over a raw socket with the given extra header lines; the head only for HEAD.
  test::ParsedResponse raw(const std::string& method, const std::string& path,
                           const std::string& extra) {
    test::RawConnection c(runner->port());
    // This is EXPECT rather than ASSERT, so a failed connect is recorded and the empty reply then
    // parses with status 0.
    EXPECT_TRUE(c.connected());
    // Connection: close makes the server end the connection after one response, so read_all
    // returns at that close instead of waiting out its idle limit.
    c.send(method + " " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "Connection: close\r\n\r\n");
    const std::string text = c.read_all();
    // For HEAD the parser stops at the blank line instead of looking for a body.
    auto parsed = test::parse_response(text, method == "HEAD");
    if (method == "HEAD") {
      // For HEAD, consumed covers just the head, so any further bytes would be a body.
      EXPECT_EQ(text.size(), parsed.consumed) << "HEAD answer carries a body";
    }
    return parsed;
  }
};

// The list covers the portal under two paths, the share page of the game with its percent-encoded
// special characters, a folder named in the path and in the query, and a missing file.
const char* const kPages[] = {"/",
                              "/index.html",
                              "/share?path=Roms%2FGBA%2FGame%20%3C1%3E%20%26%20%22more%22.gba",
                              "/share/Roms",
                              "/share?path=Roms",
                              "/share?path=missing.txt"};

TEST_F(PageEncodingTest, CompressedPagesUnpackToThePlainPageByteForByte) {
  for (const char* page : kPages) {
    SCOPED_TRACE(page);
    const auto plain = curl({}, page);
    // --compressed makes curl send Accept-Encoding and unpack the reply, so the two bodies can be
    // compared directly.
    const auto compressed = curl({"--compressed"}, page);
    EXPECT_EQ(plain.status, compressed.status);
    // Ensures each page is sizeable rather than an empty or error stub.
    EXPECT_GT(plain.body.size(), 1000u);
    EXPECT_EQ(compressed.body, plain.body);
    EXPECT_NE(test::lower_ascii(compressed.headers).find("content-encoding: gzip"),
              std::string::npos)
        << compressed.headers;
    EXPECT_EQ(test::lower_ascii(plain.headers).find("content-encoding"), std::string::npos);
    for (const auto* reply : {&plain, &compressed}) {
      EXPECT_NE(test::lower_ascii(reply->headers).find("vary: accept-encoding"), std::string::npos);
    }
  }
  // The portal page shrinks to well under half.
  const auto raw_gzip = raw("GET", "/", "Accept-Encoding: gzip\r\n");
  // The raw socket does not unpack the reply, so this compares the compressed bytes with the plain
  // page's size.
  EXPECT_LT(raw_gzip.body.size(), curl({}, "/").body.size() / 2);
}

TEST_F(PageEncodingTest, AcceptEncodingDecidesTheFormAndARangeGetsThePlainPage) {
  const std::string plain = curl({}, "/").body;
  struct Case {
    std::string extra;
    bool gzip;
  };
  // gzip is chosen when gzip (in any letter case), x-gzip or * is allowed with a nonzero q. It is
  // refused when its q is zero, even beside an allowed *, when only other codings or a longer
  // token such as gzipped are named, or when a Range header comes along.
  const Case cases[] = {
      {"", false},
      {"Accept-Encoding: gzip\r\n", true},
      {"Accept-Encoding: GZIP\r\n", true},
      {"Accept-Encoding: gzip, deflate, br, zstd\r\n", true},
      {"Accept-Encoding: br;q=1.0, gzip;q=0.8\r\n", true},
      {"Accept-Encoding: x-gzip\r\n", true},
      {"Accept-Encoding: *\r\n", true},
      {"Accept-Encoding: gzip;q=0\r\n", false},
      {"Accept-Encoding: gzip; q=0.000, *\r\n", false},
      {"Accept-Encoding: *;q=0\r\n", false},
      {"Accept-Encoding: identity\r\n", false},
      {"Accept-Encoding: br, deflate\r\n", false},
      {"Accept-Encoding: gzipped\r\n", false},
      {"Accept-Encoding: gzip\r\nRange: bytes=0-99\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto get = raw("GET", "/", c.extra);
    const auto head = raw("HEAD", "/", c.extra);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(get.header("vary"), "Accept-Encoding");
    EXPECT_EQ(get.header("content-encoding"),
              c.gzip ? std::optional<std::string>("gzip") : std::nullopt);
    // Compressed replies must unpack to the plain page. Uncompressed ones, including the Range
    // case, must be the full plain page with status 200 and not a partial range.
    EXPECT_EQ(c.gzip ? gunzip(get.body) : get.body, plain);
    // HEAD announces exactly what GET sends.
    EXPECT_EQ(head.header("content-encoding"), get.header("content-encoding"));
    // HEAD's Content-Length must match the byte count GET sent, which is the compressed size when
    // gzip applies.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("vary"), "Accept-Encoding");
  }
}

}  // namespace
}  // namespace lumo
