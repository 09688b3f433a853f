// The HTTP facility while connections wait between requests: idle kept-alive connections need no
// thread each, heads that come in pieces, time limits while every worker is busy, pipelined
// requests of every kind, answers a client does not take at once, and stopping.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/limits.h"
#include "http/server.h"
#include "http_server_fixture.h"
#include "raw_http_client.h"
#include "test_support.h"
#include "unique_fd.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::Response;
using test::eventually;
using test::get;
using test::HttpServerTest;
using test::ParsedResponse;
using test::pattern_bytes;
using test::RawConnection;

// Checks how the server treats connections that wait between requests: idle kept-alive
// connections, heads sent in pieces, time limits while every worker is blocked, pipelined
// requests, answers the client reads late or never reads, and shutdown with connections open.
// count_threads counts the entries in /proc/self/task, one for each thread of the process on
// Linux, so a test can show that open idle connections add no threads. kept_alive_get builds a GET
// without "Connection: close", unlike the fixture's get, so the connection stays open for further
// requests. HttpSlowReaderTest rebinds with a chosen stall limit, pipelines forty large answers to
// a client that does not read, and records each answer's on_sent status under a mutex for its two
// tests.
std::size_t count_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::string kept_alive_get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

TEST_F(HttpServerTest, IdleKeptAliveConnectionsHoldNoThreadEach) {
  serve([](http::Request& req) { (void)req.respond(Response::text(200, "hi " + req.url())); }, 2);
  // A first request before counting, so any threads the server starts when it first serves are
  // already in before.
  ASSERT_EQ(test::parse_response(exchange(get("/warm"))).body, "hi /warm");
  const std::size_t before = count_threads();
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(clients.back()->send(kept_alive_get("/a")));
    // The connection stays open, so this reads one response rather than waiting for a close.
    ASSERT_EQ(test::parse_response(clients.back()->read_response(20'000)).body, "hi /a") << i;
  }
  // All of them open and idle: they are watched, not held by threads.
  EXPECT_LE(count_threads(), before + 2);
  // A second round over the same 100 connections shows that each stayed open and can be served
  // again.
  for (std::size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i]->send(kept_alive_get("/b")));
    EXPECT_EQ(test::parse_response(clients[i]->read_response(20'000)).body, "hi /b") << i;
  }
  // A margin of two threads, against the 100 that one thread per connection would need.
  EXPECT_LE(count_threads(), before + 2);
}

TEST_F(HttpServerTest, HeadsThatComeInPiecesAreServed) {
  serve([](http::Request& req) { (void)req.respond(Response::text(200, "hi " + req.url())); });
  const std::string whole = get("/pieces");
  std::vector<std::string> bytes;
  // The byte-by-byte case sends every character as its own piece.
  for (char c : whole) bytes.emplace_back(1, c);
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"byte by byte", bytes},
      {"the end of the head split", {whole.substr(0, whole.size() - 1), "\n"}},
      {"the request line alone first", {"GET /pieces HTTP/1.1\r\n", whole.substr(23)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    for (const auto& piece : c.pieces) {
      ASSERT_TRUE(conn.send(piece));
      // The pause gives the server a chance to read each piece on its own rather than all of them
      // merged.
      std::this_thread::sleep_for(2ms);
    }
    // get() asks for "Connection: close", so read_all ends when the server closes after its
    // answer.
    const ParsedResponse r = test::parse_response(conn.read_all());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hi /pieces");
  }
}

TEST_F(HttpServerTest, HeadLimitEndsWaitingConnectionsWhileEveryWorkerIsBusy) {
  http::ConnectionLimits limits;
  // Short head and idle limits, so connections that are waiting time out quickly.
  limits.head_timeout = 500ms;
  limits.idle_timeout = 500ms;
  rebind(limits);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  // Four workers, and each /hold request blocks its worker until release, so none is left free.
  serve(
      [&, released](http::Request& req) {
        if (req.url() == "/hold") {
          ++held;
          released.wait();
        }
        (void)req.respond(Response::text(200, "done"));
      },
      4);
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(holders.back()->send(get("/hold")));
  }
  // Wait until all four workers are blocked inside the handler before opening the waiting
  // connections.
  ASSERT_TRUE(eventually([&] { return held == 4; }));
  struct Case {
    std::string name;
    std::string sent;
  };
  // One connection sends nothing; the other stops in the middle of a header name.
  const Case cases[] = {
      {"silent since it connected", ""},
      {"a head that stopped halfway", "GET /x HTTP/1.1\r\nHo"},
  };
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (const Case& c : cases) {
    waiting.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(waiting.back()->send(c.sent));
  }
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The server closes them while every worker is blocked, so these limits are applied without
    // needing a free worker.
    EXPECT_TRUE(waiting[i]->wait_closed_by_server(10'000));
  }
  // Frees the held workers; each holder then gets its "done" answer.
  release.set_value();
  for (auto& h : holders) EXPECT_EQ(test::parse_response(h->read_all()).body, "done");
}

// The next request of a connection is taken only once the answer before it is out, whichever way
// that answer is sent: a slow handler, a file, a request body, a stream, HEAD.
TEST_F(HttpServerTest, PipelinedRequestsOfEveryKindKeepTheirOrder) {
  test::TempDir dir;
  test::write_file(dir / "f.txt", "file body");
  // Only /slow waits on release, which holds back every request after it on this connection.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex m;
  std::vector<std::string> received;
  serve(
      [&, released](http::Request& req) {
        const std::string url = req.url();
        {
          std::lock_guard lock(m);
          received.push_back(url);
        }
        if (url == "/slow") {
          released.wait();
          (void)req.respond(Response::text(200, "slow"));
        } else if (url == "/file") {
          // 9 is the length of "file body".
          UniqueFd fd(::open((dir / "f.txt").c_str(), O_RDONLY | O_CLOEXEC));
          (void)req.respond(Response::file(200, std::move(fd), 9, "text/plain"));
        } else if (url == "/echo") {
          std::string body;
          char buf[64];
          for (;;) {
            // A 64-byte buffer makes the three-byte body go through the same read loop as a larger
            // one; an error or a zero count ends it.
            auto n = req.read_body(buf, sizeof buf);
            if (!n || *n == 0) break;
            body.append(buf, *n);
          }
          (void)req.respond(Response::text(200, "echo " + body));
        } else if (url == "/stream") {
          (void)req.respond(Response::stream(
              200, [](http::BodySink& sink) { return sink.write("streamed", 8); }, "text/plain"));
        } else {
          (void)req.respond(Response::text(200, "got " + url));
        }
      },
      2);
  RawConnection c(port_);
  // All six requests go out in one send. The last is a get() with "Connection: close", so the
  // server closes after it and read_all returns.
  ASSERT_TRUE(c.send(kept_alive_get("/slow") + kept_alive_get("/file") +
                     "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" +
                     kept_alive_get("/stream") + "HEAD /small HTTP/1.1\r\nHost: t\r\n\r\n" +
                     get("/last")));
  // The second worker is free, yet the second request waits for the first answer.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(m);
    // Only /slow has reached a handler after 200 ms, even though the second worker is idle.
    EXPECT_EQ(received, std::vector<std::string>{"/slow"});
  }
  release.set_value();
  const std::string all = c.read_all();
  struct Expected {
    std::string body;
    bool head_only;
  };
  // HEAD carries no body, but its content-length must be that of "got /small", which is 10 bytes.
  const Expected expected[] = {{"slow", false},     {"file body", false}, {"echo abc", false},
                               {"streamed", false}, {"", true},           {"got /last", false}};
  std::size_t pos = 0;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.body);
    // Each answer is parsed from where the one before it ended. head_only tells the parser not to
    // expect a body.
    const ParsedResponse r = test::parse_response(std::string_view(all).substr(pos), e.head_only);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, e.body);
    if (e.head_only) {
      EXPECT_EQ(r.header("content-length"), "10");
    }
    pos += r.consumed;
  }
  // No bytes are left over after the six answers.
  EXPECT_EQ(pos, all.size());
  std::lock_guard lock(m);
  EXPECT_EQ(received,
            (std::vector<std::string>{"/slow", "/file", "/echo", "/stream", "/small", "/last"}));
}

// Answers in memory that the socket does not take at once are finished on a connection thread,
// under the stall limit, while the worker goes on with other requests. (A loopback socket takes
// megabytes at once, so the slow client pipelines many answers' worth.)
class HttpSlowReaderTest : public HttpServerTest {
 protected:
  // 40 × 200'000 bytes, about 8 MB of answers in total, more than a loopback socket takes at once.
  static constexpr int kPipelined = 40;

  void start(std::chrono::milliseconds stall) {
    http::ConnectionLimits limits;
    limits.stall_timeout = stall;
    rebind(limits);
    serve([this](http::Request& req) {
      if (req.url() != "/big") {
        (void)req.respond(Response::text(200, "small"));
        return;
      }
      auto r = Response::bytes(200, big_, "application/octet-stream");
      // The threshold is set one byte above the 200'000-byte body, so the body stays under it.
      r.set_chunked_threshold(big_.size() + 1);
      // on_sent may run on a thread other than the worker, so sent_ is appended to under mutex_.
      r.on_sent([this](const Status& st) {
        std::lock_guard lock(mutex_);
        sent_.push_back(st.ok());
      });
      (void)req.respond(std::move(r));
    });
    slow_ = std::make_unique<RawConnection>(port_, 4096);
    std::string requests;
    for (int i = 0; i < kPipelined; ++i) requests += kept_alive_get("/big");
    ASSERT_TRUE(slow_->send(requests));
    // The only worker answers another client while the slow one has not read a byte.
    EXPECT_EQ(test::parse_response(exchange(get("/other"))).body, "small");
  }

  // Returns a copy taken under the lock, so callers never read sent_ while a callback is appending
  // to it.
  std::vector<bool> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  const std::string big_ = pattern_bytes(200'000);
  std::unique_ptr<RawConnection> slow_;
  std::mutex mutex_;
  std::vector<bool> sent_;  // how each answer to /big went out
};

TEST_F(HttpSlowReaderTest, AnswersReadLateAreFinishedAndTheConnectionKept) {
  // A 60 s stall limit, so reading late never reaches it.
  start(std::chrono::milliseconds(60'000));
  std::string all;
  std::size_t pos = 0;
  for (int i = 0; i < kPipelined; ++i) {
    ParsedResponse r = test::parse_response(std::string_view(all).substr(pos));
    // Reads more until a complete response with a status starts at pos. If read_some fails, the
    // loop stops and the size check below fails.
    while (!(r.status != 0 && r.complete) && slow_->read_some(all, 20'000)) {
      r = test::parse_response(std::string_view(all).substr(pos));
    }
    ASSERT_EQ(r.body.size(), big_.size()) << i;
    EXPECT_TRUE(r.body == big_) << i;
    pos += r.consumed;
  }
  EXPECT_EQ(pos, all.size());
  // The connection is back waiting for its next request.
  ASSERT_TRUE(slow_->send(kept_alive_get("/again")));
  EXPECT_EQ(test::parse_response(slow_->read_response(20'000)).body, "small");
  // Every one of the forty answers reported success.
  EXPECT_EQ(sent(), std::vector<bool>(kPipelined, true));
}

TEST_F(HttpSlowReaderTest, AnswersNeverReadEndAtTheStallLimit) {
  // A 1 s stall limit, and the client never reads.
  start(std::chrono::milliseconds(1000));
  // Waits until the most recently recorded answer has failed.
  ASSERT_TRUE(eventually([&] {
    const auto s = sent();
    return !s.empty() && !s.back();
  }));
  EXPECT_TRUE(slow_->wait_closed_by_server(20'000));
  // Fewer than forty results: the server stopped at the stalled answer and did not go on through
  // every pipelined request.
  EXPECT_LT(sent().size(), static_cast<std::size_t>(kPipelined));
}

TEST_F(HttpServerTest, StoppingEndsConnectionsInEveryState) {
  // No worker takes requests: a complete one stays queued.
  struct Case {
    std::string name;
    std::string sent;
  };
  // Four states: nothing sent, half a head, a complete queued request, and a head whose body never
  // arrives.
  const Case cases[] = {
      {"silent", ""},
      {"half a head", "GET /x HTTP/1.1\r\nHo"},
      {"a queued request", kept_alive_get("/queued")},
      {"a request with a body that never comes",
       "POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n"},
  };
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(clients.back()->send(c.sent));
  }
  // Gives the server time to read what each client sent before it is destroyed.
  std::this_thread::sleep_for(100ms);
  server_.reset();  // returns only once every connection has ended
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Every client, whatever its state, must see the server close its connection.
    EXPECT_TRUE(clients[i]->wait_closed_by_server(10'000));
  }
}

}  // namespace
}  // namespace lumo
