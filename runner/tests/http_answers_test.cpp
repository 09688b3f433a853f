// The HTTP facility's answers: framing, HEAD, pipelining, files and streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include "http/server.h"
#include "http_server_fixture.h"
#include "raw_http_client.h"
#include "test_support.h"

namespace lumo {
namespace {

using http::Response;
using test::get;
using test::HttpServerTest;
using test::ParsedResponse;
using test::pattern_bytes;
using test::RawConnection;

// The case a handler serves, copied under the lock. A handler touches the test's own state only
// before it answers: once the answer is out the test body may end, and its locals with it, while
// the worker is still on its way out of the handler.
template <class T>
T locked_copy(std::mutex& m, const T& value) {
  // Taking the lock makes this copy wait for any write to the case that the test loop is making,
  // so the handler always works from one whole case and never from half of one.
  std::lock_guard lock(m);
  return value;
}

// Under the default threshold the cases put the switch to chunking between 32767 and 32768 bytes,
// so a body of 32768 bytes or more goes chunked. A threshold of 5 chunks a 5-byte body, and one of
// 104857600 keeps 200000 bytes under Content-Length.
TEST_F(HttpServerTest, BytesBodyFramingFollowsTheThreshold) {
  struct Case {
    std::size_t size;
    std::optional<std::size_t> threshold;
    std::string version;
    bool chunked;
  };
  const Case cases[] = {
      {0, std::nullopt, "HTTP/1.1", false},
      {10, std::nullopt, "HTTP/1.1", false},
      {32767, std::nullopt, "HTTP/1.1", false},
      {32768, std::nullopt, "HTTP/1.1", true},
      {200000, std::nullopt, "HTTP/1.1", true},
      {200000, 104857600, "HTTP/1.1", false},
      {5, 5, "HTTP/1.1", true},
      {40000, std::nullopt, "HTTP/1.0", false},  // never chunked for 1.0 clients
  };
  std::mutex m;
  // The case the handler's worker serves next; both threads use it, and only under `m`.
  Case current{};
  serve([&](http::Request& req) {
    const Case c = locked_copy(m, current);
    auto r = Response::text(200, pattern_bytes(c.size));
    // Only cases that name a threshold set one, so the others test the response's own default.
    if (c.threshold) r.set_chunked_threshold(*c.threshold);
    (void)req.respond(std::move(r));
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.version);
    {
      std::lock_guard lock(m);
      // The lock is released before the exchange below, because the handler has to take it to read
      // this case.
      current = c;
    }
    ParsedResponse r = test::parse_response(exchange(get("/x", c.version)));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.body, pattern_bytes(c.size));
    // A chunked answer carries Transfer-Encoding, and Content-Length is checked only when there is
    // none.
    EXPECT_EQ(r.header("transfer-encoding").has_value(), c.chunked);
    if (!c.chunked) {
      EXPECT_EQ(r.header("content-length"), std::to_string(c.size));
    }
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=UTF-8");
    auto date = r.header("date");
    ASSERT_TRUE(date);
    EXPECT_TRUE(date->ends_with(" GMT")) << *date;
    // 29 characters is the length of an HTTP date such as "Sun, 06 Nov 1994 08:49:37 GMT".
    EXPECT_EQ(date->size(), 29u) << *date;
  }
}

TEST_F(HttpServerTest, HeadKeepsTheLengthButSendsNoBody) {
  serve([](http::Request& req) { (void)req.respond(Response::text(200, std::string(1000, 'x'))); });
  RawConnection c(port_);
  // Two requests on one connection: any body bytes after the HEAD answer would be read as the
  // start of the second answer.
  c.send("HEAD /page HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string first;
  // Reads only as far as the blank line that ends the head, which is where a HEAD answer has to
  // stop.
  ASSERT_TRUE(c.read_until(first, "\r\n\r\n"));
  ParsedResponse head = test::parse_response(first, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "1000");
  // If body bytes had come after the head in the same read, `first` would be longer than the head
  // that was parsed.
  EXPECT_EQ(first.size(), head.consumed) << "bytes after the head of a HEAD answer";
  // The second answer has to parse from its first byte, which fails if stray HEAD body bytes come
  // before it.
  c.send(get("/page"));
  std::string second = c.read_all();
  ParsedResponse r = test::parse_response(second);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string(1000, 'x'));
}

TEST_F(HttpServerTest, PipelinedRequestsOnOneConnectionAreAnsweredInOrder) {
  serve([](http::Request& req) { (void)req.respond(Response::text(200, "got " + req.url())); });
  RawConnection c(port_);
  // Both requests go in one write. The second asks for Connection: close so that the server ends
  // the connection after it and read_all returns.
  c.send(
      "GET /one HTTP/1.1\r\nHost: t\r\n\r\nGET /two?q=1 HTTP/1.1\r\nHost: t\r\n"
      "Connection: close\r\n\r\n");
  std::string all = c.read_all();
  ParsedResponse one = test::parse_response(all);
  ASSERT_TRUE(one.complete);
  EXPECT_EQ(one.body, "got /one");
  // `consumed` is the byte count of the first answer, so the second answer is parsed from exactly
  // where the first one ended.
  ParsedResponse two = test::parse_response(std::string_view(all).substr(one.consumed));
  EXPECT_EQ(two.body, "got /two?q=1");
  EXPECT_EQ(two.header("connection"), "close");
}

TEST_F(HttpServerTest, RequestLineHeadersAndVersionReachTheWorker) {
  std::string seen;
  serve([&](http::Request& req) {
    // The header is looked up as "x-ThinG" but sent as "X-Thing", so the lookup must ignore case.
    // The URL reaches the handler with its percent escapes intact, and HTTP/1.0 shows up as 10.
    seen = req.method() + "|" + req.url() + "|" + std::to_string(req.http_version()) + "|" +
           std::string(req.header("x-ThinG").value_or("none"));
    (void)req.respond(Response::empty(204));
  });
  ParsedResponse r = test::parse_response(
      exchange("FROB /a%20b/?x=%41&y HTTP/1.0\r\nHost: t\r\nX-Thing: value 1\r\n\r\n"));
  EXPECT_EQ(r.status, 204);
  // A 204 answer carries no Content-Length at all, not even one of 0.
  EXPECT_FALSE(r.header("content-length"));
  EXPECT_EQ(seen, "FROB|/a%20b/?x=%41&y|10|value 1");
}

TEST_F(HttpServerTest, DroppedRequestIsAnswered500WithEmptyBody) {
  // The handler returns without answering, so the server has to answer for it.
  serve([](http::Request&) {});
  ParsedResponse r = test::parse_response(exchange(get("/")));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("content-length"), "0");
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(r.header("date"));
}

TEST_F(HttpServerTest, SecondAnswerIsRefused) {
  std::promise<bool> second_ok;
  auto second_ok_result = second_ok.get_future();
  serve([&](http::Request& req) {
    (void)req.respond(Response::text(200, "first"));
    // The result of the second respond goes through the promise, because the test thread has no
    // other safe way to read it.
    second_ok.set_value(req.respond(Response::text(200, "second")).ok());
  });
  ParsedResponse r = test::parse_response(exchange(get("/")));
  EXPECT_EQ(r.body, "first");
  // The client can have the first answer before the handler tried the second one.
  ASSERT_EQ(second_ok_result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(second_ok_result.get());
}

TEST_F(HttpServerTest, HeaderValuesCannotStartNewHeaders) {
  serve([](http::Request& req) {
    auto r = Response::text(200, "ok");
    // The CR LF inside the value must not end the header line. The test expects no Set-Cookie
    // header to arrive and the body to stay intact.
    r.set_header("Content-Disposition", "attachment; filename=\"a\r\nSet-Cookie: x=1\"");
    (void)req.respond(std::move(r));
  });
  ParsedResponse r = test::parse_response(exchange(get("/")));
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.header("set-cookie"));
  EXPECT_EQ(r.body, "ok");
}

TEST_F(HttpServerTest, FileBodiesAreSentFromTheFile) {
  test::TempDir dir;
  // 3 * 1024 * 1024 + 17 = 3145745 bytes. The first case expects this size to go chunked under
  // kDefaultChunkedThreshold, while a threshold of 104857600 keeps it under Content-Length.
  const std::string content = pattern_bytes(3 * 1024 * 1024 + 17);
  test::write_file(dir / "big.bin", content);
  struct Case {
    std::string name;
    std::size_t threshold;
    std::uint64_t offset;
    bool chunked;
  };
  const Case cases[] = {
      {"chunked by default", http::kDefaultChunkedThreshold, 0, true},
      {"content length under a raised threshold", 104857600, 0, false},
      {"from the current offset", 104857600, 1000, false},
  };
  std::mutex m;
  Case current;
  serve([&](http::Request& req) {
    const Case c = locked_copy(m, current);
    // Each request opens its own descriptor and hands it to UniqueFd, so each case starts from a
    // fresh file position.
    int fd = ::open((dir / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    // If this fails, the assertion returns from the handler without an answer, which the
    // dropped-request test shows comes back as a 500.
    ASSERT_GE(fd, 0);
    ::lseek(fd, static_cast<off_t>(c.offset), SEEK_SET);
    auto r =
        Response::file(200, UniqueFd(fd), content.size() - c.offset, "application/octet-stream");
    r.set_chunked_threshold(c.threshold);
    (void)req.respond(std::move(r));
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(m);
      current = c;
    }
    ParsedResponse r = test::parse_response(exchange(get("/f")));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.header("transfer-encoding").has_value(), c.chunked);
    // A plain comparison keeps a failure from printing megabytes of both bodies, so only the
    // received size is shown.
    EXPECT_TRUE(r.body == content.substr(c.offset)) << "body differs, size " << r.body.size();
  }
}

TEST_F(HttpServerTest, FileShorterThanItsLengthBreaksTheConnection) {
  test::TempDir dir;
  test::write_file(dir / "small.bin", std::string(100, 'z'));
  serve([&](http::Request& req) {
    // A 100-byte file is announced as 5000 bytes, so the file runs out long before the length is
    // reached.
    int fd = ::open((dir / "small.bin").c_str(), O_RDONLY | O_CLOEXEC);
    (void)req.respond(Response::file(200, UniqueFd(fd), 5000, "application/octet-stream"));
  });
  // curl reports a transfer that ends short of its announced length as an error, which shows up as
  // a nonzero exit code.
  auto out = test::run_command({"curl", "-sS", "-o", (dir / "got").string(), url("/f")});
  EXPECT_NE(out.exit_code, 0) << "a short file must not look like a complete download";
}

TEST_F(HttpServerTest, StreamBodies) {
  struct Case {
    std::string name;
    std::string version;
    int pieces;
    bool fail_after;  // the producer fails after its pieces
    int status;
    bool complete;
  };
  const Case cases[] = {
      {"chunked for 1.1", "HTTP/1.1", 20, false, 200, true},
      {"empty stream", "HTTP/1.1", 0, false, 200, true},
      {"until close for 1.0", "HTTP/1.0", 20, false, 200, true},
      {"failure before any byte gives 500", "HTTP/1.1", 0, true, 500, true},
      {"failure after bytes aborts", "HTTP/1.1", 20, true, 200, false},
  };
  std::mutex m;
  Case current;
  serve([&](http::Request& req) {
    const Case c = locked_copy(m, current);
    (void)req.respond(Response::stream(
        200,
        [c](http::BodySink& sink) -> Status {
          // The pieces are 1000 + i bytes long, so 20 pieces make 20 * 1000 + 190 = 20190 bytes in
          // all.
          for (int i = 0; i < c.pieces; ++i) {
            std::string piece = pattern_bytes(1000 + i);
            if (auto st = sink.write(piece.data(), piece.size()); !st) return st;
          }
          // Returns the failure only after all the pieces are written, so "failure after bytes"
          // has already sent body bytes.
          if (c.fail_after) return make_error("disk gone");
          return Status::success();
        },
        "application/zip"));
  });
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(m);
      current = c;
    }
    expected.clear();
    for (int i = 0; i < c.pieces; ++i) expected += pattern_bytes(1000 + i);
    std::string raw = exchange(get("/z", c.version));
    ParsedResponse r = test::parse_response(raw);
    EXPECT_EQ(r.status, c.status);
    // For 500 answers only the status is compared.
    if (c.status != 200) continue;
    // An HTTP/1.0 answer has neither Transfer-Encoding nor Content-Length, so its body runs until
    // the connection closes.
    EXPECT_EQ(r.header("transfer-encoding").has_value(), c.version == "HTTP/1.1");
    EXPECT_FALSE(r.header("content-length"));
    // Only a chunked 1.1 body has an end marker, so completeness can be judged for 1.1 alone.
    if (c.version == "HTTP/1.1") {
      EXPECT_EQ(r.complete, c.complete);
    }
    if (c.complete) {
      EXPECT_EQ(r.body, expected);
    }
  }
}

TEST_F(HttpServerTest, StreamBodiesOfAKnownLength) {
  struct Case {
    std::string name;
    std::string version;
    std::size_t length;   // announced
    std::size_t written;  // what the producer writes, in pieces of 1000 bytes
    std::optional<std::size_t> threshold;
    int status;
    bool chunked;
    bool complete;
  };
  // In "longer aborts", 30000 bytes are written against a length of 24500. The answer must stop
  // inside the length and count as incomplete.
  const Case cases[] = {
      {"Content-Length for 1.1", "HTTP/1.1", 25000, 25000, std::nullopt, 200, false, true},
      {"chunked from the threshold on", "HTTP/1.1", 25000, 25000, 20000, 200, true, true},
      {"Content-Length for 1.0", "HTTP/1.0", 25000, 25000, 20000, 200, false, true},
      {"empty", "HTTP/1.1", 0, 0, std::nullopt, 200, false, true},
      {"shorter after some bytes aborts", "HTTP/1.1", 25000, 12000, std::nullopt, 200, false,
       false},
      {"shorter when chunked aborts", "HTTP/1.1", 25000, 12000, 20000, 200, true, false},
      {"shorter before any byte gives 500", "HTTP/1.1", 25000, 0, std::nullopt, 500, false, true},
      {"longer aborts within the length", "HTTP/1.1", 24500, 30000, std::nullopt, 200, false,
       false},
  };
  std::mutex m;
  Case current;
  serve([&](http::Request& req) {
    const Case c = locked_copy(m, current);
    auto r = Response::stream(
        200,
        [c](http::BodySink& sink) -> Status {
          const std::string all = pattern_bytes(c.written);
          // Writes pieces of 1000 bytes with a shorter last piece. For example, 12000 bytes go out
          // as 12 full pieces against an announced length of 25000.
          for (std::size_t at = 0; at < all.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, all.size() - at);
            // A failed write ends the producer with that status instead of writing on.
            if (auto st = sink.write(all.data() + at, n); !st) return st;
          }
          return Status::success();
        },
        "application/json", c.length);
    // A threshold of 20000 under a length of 25000 turns the 1.1 answer chunked, while the 1.0
    // case keeps Content-Length.
    if (c.threshold) r.set_chunked_threshold(*c.threshold);
    (void)req.respond(std::move(r));
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(m);
      current = c;
    }
    const std::string raw = exchange(get("/s", c.version));
    ParsedResponse r = test::parse_response(raw);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) continue;
    EXPECT_EQ(r.header("transfer-encoding").has_value(), c.chunked);
    if (!c.chunked) {
      EXPECT_EQ(r.header("content-length"), std::to_string(c.length));
    }
    EXPECT_EQ(r.complete, c.complete);
    // Never a byte past the length, which a kept-alive connection would take for the next answer.
    if (!c.chunked) {
      // `consumed` has to equal the bytes read, so nothing was sent after the announced length.
      EXPECT_EQ(r.consumed, raw.size());
    }
    EXPECT_LE(r.body.size(), c.length);
    // Whatever arrived must be a prefix of what was written. For example, the 12000-byte cases end
    // with at most 12000 pattern bytes.
    EXPECT_EQ(r.body, pattern_bytes(c.written).substr(0, r.body.size()));
    if (c.complete) {
      EXPECT_EQ(r.body.size(), c.length);
    }
  }
}

TEST_F(HttpServerTest, AbortedStreamIsAFailedDownloadForCurl) {
  serve([](http::Request& req) {
    (void)req.respond(Response::stream(
        200,
        [](http::BodySink& sink) -> Status {
          // 50000 bytes go out before the error, so the stream has already started when it fails.
          std::string piece(50000, 'q');
          (void)sink.write(piece.data(), piece.size());
          return make_error("read error");
        },
        "application/zip"));
  });
  test::TempDir dir;
  // An HTTP/1.0 body runs until the connection ends, so only a reset tells the client it is cut.
  for (const char* version : {"--http1.1", "--http1.0"}) {
    // curl must exit nonzero for both versions, which shows the cut was reported as a failure and
    // not as a normal end of the body.
    auto out = test::run_command({"curl", "-sS", version, "-o", (dir / "got").string(), url("/z")});
    EXPECT_NE(out.exit_code, 0) << version;
  }
}

}  // namespace
}  // namespace lumo
