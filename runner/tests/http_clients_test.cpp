// The HTTP facility and its clients: request bodies, bad or departing clients, waking the
// receivers, and a port already in use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// Checks the HTTP server against real clients: curl uploads that are echoed back or refused
// unread, raw sockets that send malformed or cut-off bytes, a client that leaves in the middle of
// a large reply, and a receive() woken by unblock(). Each fixture test gets a server on a free
// loopback port from SetUp, installs a handler with serve(), then drives it from outside. TearDown
// stops the workers by setting stop_ and calling unblock() until they exit. The last test calls
// Server::bind directly, without the fixture, to check that binding fails.
TEST_F(HttpServerTest, RequestBodiesAreReadAsAStream) {
  test::TempDir dir;
  // 2 MiB plus 3 bytes, so the body does not end on an 8192-byte buffer boundary.
  const std::string content = pattern_bytes(2 * 1024 * 1024 + 3);
  test::write_file(dir / "up.bin", content);
  // The worker thread writes this and the test thread reads it afterwards, so it is atomic.
  std::atomic<std::size_t> largest_read{0};
  serve([&](http::Request& req) {
    std::string body;
    char buf[8192];
    for (;;) {
      // read_body gives either an error, which is answered with 400 and its message, or a byte
      // count, where zero means the body has ended.
      auto n = req.read_body(buf, sizeof buf);
      if (!n) {
        (void)req.respond(Response::text(400, n.error().message));
        return;
      }
      if (*n == 0) break;
      // Records the largest single read, so the test can check that the body came in buffer-sized
      // pieces rather than in one piece.
      largest_read = std::max<std::size_t>(largest_read, *n);
      body.append(buf, *n);
    }
    (void)req.respond(Response::bytes(200, body, "application/octet-stream"));
  });
  struct Case {
    std::string name;
    std::vector<std::string> extra;
  };
  // Three ways curl can send the body: a Content-Length body after a 100-continue, a chunked body,
  // and a plain Content-Length body, since an empty "Expect:" header removes the Expect header
  // curl adds by default.
  const Case cases[] = {
      {"content length with 100-continue", {"-H", "Expect: 100-continue"}},
      {"chunked", {"-H", "Transfer-Encoding: chunked"}},
      {"content length without expect", {"-H", "Expect:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"curl",
                                     "-sS",
                                     "-o",
                                     (dir / "back.bin").string(),
                                     "--data-binary",
                                     "@" + (dir / "up.bin").string()};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.push_back(url("/upload"));
    auto out = test::run_command(argv);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    std::string got = test::read_file(dir / "back.bin");
    EXPECT_EQ(got.size(), content.size());
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two megabytes of data.
    EXPECT_TRUE(got == content);
  }
  // Covers every read in all three cases: no read_body call returned more than the buffer holds.
  EXPECT_LE(largest_read.load(), 8192u);
}

TEST_F(HttpServerTest, AnswerWithoutReadingTheBodyReachesTheClient) {
  // A refused upload: the worker answers at once and never reads the body. The client must see
  // the answer, not a reset connection.
  serve([](http::Request& req) { (void)req.respond(Response::text(404, "no such folder")); });
  test::TempDir dir;
  struct Case {
    std::string name;
    std::size_t size;
    std::vector<std::string> extra;
  };
  // A 600 KiB body sent without waiting, an 8 MiB body held back until the server answers the
  // Expect, and an 8 MiB chunked body pushed without waiting.
  const Case cases[] = {
      {"small body sent at once", 600 * 1024, {"-H", "Expect:"}},
      {"large body waiting for 100-continue", 8 * 1024 * 1024, {"-H", "Expect: 100-continue"}},
      {"large chunked body",
       8 * 1024 * 1024,
       {"-H", "Transfer-Encoding: chunked", "-H", "Expect:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "up.bin", pattern_bytes(c.size));
    // -w %{http_code} makes curl print only the status on stdout, while the body goes to the
    // answer file.
    std::vector<std::string> argv = {"curl",
                                     "-sS",
                                     "-o",
                                     (dir / "answer").string(),
                                     "-w",
                                     "%{http_code}",
                                     "--data-binary",
                                     "@" + (dir / "up.bin").string()};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.push_back(url("/api/v1/upload"));
    auto out = test::run_command(argv);
    EXPECT_EQ(out.out, "404") << out.err;
    EXPECT_EQ(test::read_file(dir / "answer"), "no such folder");
  }
}

TEST_F(HttpServerTest, BadClientsDoNotStopTheServer) {
  // Two workers.
  serve([](http::Request& req) { (void)req.respond(Response::text(200, "fine")); }, 2);
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<int> status;  // nullopt: the server may just close
  };
  // Bad input must get 400, or 431 for a 100 KiB header. Input that is cut off before its end may
  // just be closed.
  const Case cases[] = {
      {"garbage", std::string("\x01\x02\xff garbage\r\n\r\n", 15), 400},
      {"oversized header block",
       "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n", 431},
      {"bad version", "GET / HTTZ/1.1\r\n\r\n", 400},
      {"cut off head", "GET /path HTTP/1.1\r\nHost: t\r\nX-Half", std::nullopt},
      {"cut off body", "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly some",
       std::nullopt},
      {"nothing at all", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    conn.send(c.bytes);
    // Half-closing tells the server that no more bytes are coming, so it sees the cut-off cases
    // end, and read_all returns once the server closes.
    conn.close_write();
    std::string answer = conn.read_all();
    if (c.status) {
      EXPECT_EQ(test::parse_response(answer).status, *c.status) << answer.substr(0, 200);
    }
    // The server still answers others.
    ParsedResponse r = test::parse_response(exchange(get("/after")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "fine");
  }
}

TEST_F(HttpServerTest, ClientLeavingMidResponseFailsOnlyThatReply) {
  std::atomic<int> failures{0};
  serve([&](http::Request& req) {
    if (req.url() == "/big") {
      // 512 pieces of 1 MiB, far more than the socket buffers hold, so writing is still going on
      // when the client leaves.
      auto reply = Response::stream(
          200,
          [](http::BodySink& sink) -> Status {
            const std::string piece(1 << 20, 'b');
            for (int i = 0; i < 512; ++i) {
              // A failed write is returned from the producer, which ends the stream with that
              // status.
              if (auto s = sink.write(piece.data(), piece.size()); !s) return s;
            }
            return Status::success();
          },
          "application/octet-stream");
      // on_sent reports the final status of the reply; only failures are counted.
      reply.on_sent([&](const Status& st) {
        if (!st) ++failures;
      });
      EXPECT_TRUE(req.respond(std::move(reply)));
      return;
    }
    (void)req.respond(Response::text(200, "fine"));
  });
  {
    RawConnection c(port_);
    c.send(get("/big"));
    std::string some;
    // Reads only up to the end of the head; leaving the scope then closes the connection.
    ASSERT_TRUE(c.read_until(some, "\r\n\r\n"));
  }  // closed after the head
  // The only worker answers this request, so it is not stuck on the abandoned reply.
  ParsedResponse r = test::parse_response(exchange(get("/after")));
  EXPECT_EQ(r.body, "fine");
  // The big reply fails once the kernel notices the peer is gone.
  for (int i = 0; i < 6000 && failures == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exactly one failure: the abandoned reply, and not the /after answer.
  EXPECT_EQ(failures.load(), 1);
}

// serve() is not called, so the waiter is the only caller of receive().
TEST_F(HttpServerTest, UnblockWakesWaitingReceivers) {
  std::atomic<bool> woke_with_error{false};
  std::thread waiter([&] {
    // No client connects, so receive() can only return through unblock(), and it returns with an
    // error.
    auto r = server_->receive();
    woke_with_error = !r.ok();
  });
  // Keeps waking until the waiter has started waiting and returned.
  while (!woke_with_error) {
    server_->unblock();
    // Each round waits 10 ms before checking whether the waiter has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (woke_with_error) break;
  }
  waiter.join();
  EXPECT_TRUE(woke_with_error);
}

TEST(HttpServerBind, PortInUseIsAnError) {
  // Port 0 lets the system choose a free port, which port() then reports.
  auto first = http::Server::bind("127.0.0.1", 0);
  ASSERT_TRUE(first);
  // The first server still holds this address and port, so the second bind must fail.
  auto second = http::Server::bind("127.0.0.1", (*first)->port());
  EXPECT_FALSE(second);
  auto bad = http::Server::bind("localhost", 0);  // no name lookup
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace lumo
