// The threads that serve connections: a thread whose connection ended serves the next one, a new
// connection never waits behind a busy one, waiting threads end after a while, and stopping waits
// for the busy ones.
#include "http/connection_threads.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/server.h"
#include "http_server_fixture.h"
#include "raw_http_client.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using http::ConnectionThreads;
using test::eventually;
using test::HttpServerTest;

long thread_id() {
  return static_cast<long>(::syscall(SYS_gettid));
}

// A gate that jobs wait at until it opens.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST(ConnectionThreads, AThreadWhoseJobEndedRunsTheNext) {
  ConnectionThreads threads(ConnectionThreads::Settings{.wait = 60s});
  std::set<long> ids;
  std::mutex mutex;
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> ran{false};
    ASSERT_TRUE(threads.run([&] {
      std::lock_guard lock(mutex);
      ids.insert(thread_id());
      ran = true;
    }));
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    // The next job goes to the thread once it waits again (handed over earlier, it would find no
    // thread waiting and rightly start another).
    ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
    ASSERT_EQ(threads.threads(), 1u);
  }
  EXPECT_EQ(ids.size(), 1u);
}

TEST(ConnectionThreads, JobsNeverWaitBehindBusyThreads) {
  ConnectionThreads threads(ConnectionThreads::Settings{.wait = 60s});
  // Two threads done with their jobs, then six jobs that only end once all six run at once.
  Gate warm;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(threads.run([&] { warm.pass(); }));
  ASSERT_TRUE(warm.wait_for_waiting(2));
  warm.open();
  ASSERT_TRUE(eventually([&] { return threads.threads() == 2; }));
  Gate gate;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(threads.run([&] { gate.pass(); }));
  EXPECT_TRUE(gate.wait_for_waiting(6));
  gate.open();
}

TEST(ConnectionThreads, WaitingThreadsEndAfterTheirTimeAndBeyondTheMostKept) {
  ConnectionThreads threads(ConnectionThreads::Settings{.most_waiting = 2, .wait = 300ms});
  Gate gate;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(threads.run([&] { gate.pass(); }));
  ASSERT_TRUE(gate.wait_for_waiting(5));
  EXPECT_EQ(threads.threads(), 5u);
  gate.open();
  // Three end as soon as their job is done; the two kept end once their waiting time is over.
  EXPECT_TRUE(eventually([&] { return threads.threads() == 0; }));
}

TEST(ConnectionThreads, StopWaitsForBusyThreadsAndRefusesNewJobs) {
  ConnectionThreads threads(ConnectionThreads::Settings{.wait = 60s});
  ASSERT_TRUE(threads.run([] {}));  // a thread left waiting
  std::atomic<bool> finished{false};
  Gate gate;
  ASSERT_TRUE(threads.run([&] {
    gate.pass();
    std::this_thread::sleep_for(200ms);
    finished = true;
  }));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  gate.open();
  threads.stop();
  EXPECT_TRUE(finished);
  EXPECT_EQ(threads.threads(), 0u);
  EXPECT_FALSE(threads.run([] {}));
}

// Bodies are read on the connection's thread, so the handler sees which thread serves each
// connection: connections one after another are served by the same few threads.
TEST_F(HttpServerTest, ConnectionsOneAfterAnotherReuseTheirThreads) {
  std::set<long> ids;
  std::mutex mutex;
  server_->handle_bodies_on_connections([&](http::Request& request) {
    char buffer[64];
    for (;;) {
      auto got = request.read_body(buffer, sizeof buffer);
      if (!got || *got == 0) break;
    }
    {
      std::lock_guard lock(mutex);
      ids.insert(thread_id());
    }
    (void)request.respond(http::Response::text(200, "done"));
  });
  for (int i = 0; i < 20; ++i) {
    const std::string reply = exchange(
        "POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
    ASSERT_NE(reply.find("done"), std::string::npos) << reply;
  }
  // One thread each would be 20; a thread that has not yet finished with its connection when the
  // next one comes makes one more now and then.
  EXPECT_LE(ids.size(), 10u);
}

}  // namespace
}  // namespace lumo
