// The real runner program against clients that stop reading, pipeline without reading, idle or
// dribble their request head: the portal keeps answering, and with short limits the runner closes
// every such connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/limits.h"
#include "raw_http_client.h"
#include "runner_process.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Client = test::RawConnection;

std::string get(const std::string& target, bool keep_alive = false) {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" +
         (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
}

// The runner's open sockets and its threads, read from /proc.
std::size_t count_sockets(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(e.path(), link_ec).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

std::size_t count_threads(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       it != fs::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

class StalledClientsTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& env) {
    root_ = dir_ / "card";
    fs::create_directories(root_ / "Folder");
    // Big files without disk use for the downloads that never get read.
    for (int i = 0; i < 4; ++i) {
      const fs::path big = root_ / ("big" + std::to_string(i) + ".bin");
      test::write_file(big, "");
      fs::resize_file(big, 256u << 20);
    }
    // Incompressible bytes, so the archive stream outruns any socket buffer.
    std::mt19937 rnd(7);
    std::string noise(4u << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(rnd());
    for (int i = 0; i < 4; ++i)
      test::write_file(root_ / "Folder" / ("n" + std::to_string(i)), noise);
    runner_ = test::RunnerProcess::start(dir_.path(), root_, env);
    ASSERT_TRUE(runner_ && runner_->child().running());
  }

  // Opens every kind of client that holds a connection without finishing with it.
  void open_hostile_clients(int idle_count) {
    const int port = runner_->port();
    for (int i = 0; i < 4; ++i) {  // downloads never read, files and folder archives
      clients_.push_back(std::make_unique<Client>(port, 4096));
      clients_.back()->send_some(get("/api/v1/download?path=big" + std::to_string(i) + ".bin"));
      clients_.push_back(std::make_unique<Client>(port, 4096));
      clients_.back()->send_some(get("/api/v1/download?path=Folder"));
    }
    std::string pipelined;
    for (int i = 0; i < 200; ++i) pipelined += get("/", true);
    for (int i = 0; i < 4; ++i) {  // requests pipelined, answers never read
      clients_.push_back(std::make_unique<Client>(port, 4096));
      clients_.back()->send_some(pipelined);
    }
    for (int i = 0; i < idle_count; ++i) clients_.push_back(std::make_unique<Client>(port));
    // A kept-alive connection that goes idle after one answer.
    clients_.push_back(std::make_unique<Client>(port));
    clients_.back()->send_some(get("/health", true));
    for (int i = 0; i < 4; ++i) dribblers_.push_back(std::make_unique<Client>(port));
    dribble_ = std::thread([this] {
      const std::string head = get("/health");
      for (std::size_t pos = 0; pos < head.size() && !stop_dribbling_; ++pos) {
        for (auto& d : dribblers_) d->send_some(head.substr(pos, 1));
        std::this_thread::sleep_for(200ms);
      }
    });
    for (const auto& c : clients_) ASSERT_TRUE(c->connected());
  }

  void TearDown() override {
    stop_dribbling_ = true;
    if (dribble_.joinable()) dribble_.join();
    if (HasFailure() && runner_)
      ADD_FAILURE() << "runner's output:\n" << runner_->child().stderr_text();
  }

  // /health through curl, given at most two seconds.
  void expect_health_answers() {
    const auto out =
        test::run_command({"curl", "-sS", "--max-time", "2", "-o", "-", runner_->url("/health")});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "OK");
  }

  test::TempDir dir_;
  fs::path root_;
  std::unique_ptr<test::RunnerProcess> runner_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::unique_ptr<Client>> dribblers_;
  std::thread dribble_;
  std::atomic<bool> stop_dribbling_{false};
};

TEST_F(StalledClientsTest, PortalAnswersWhileClientsStallEveryWorker) {
  start({});
  open_hostile_clients(50);
  std::this_thread::sleep_for(1s);  // the downloads have filled their windows by now
  for (int i = 0; i < 3; ++i) expect_health_answers();
  // The stalled downloads are still open under the default limits.
  EXPECT_GE(count_sockets(runner_->child().pid()), 12u);
  EXPECT_TRUE(runner_->child().running());
}

TEST_F(StalledClientsTest, ShortLimitsCloseEveryStalledConnection) {
  start({"LUMO_HTTP_STALL_TIMEOUT=2", "LUMO_HTTP_HEAD_TIMEOUT=2", "LUMO_HTTP_IDLE_TIMEOUT=2"});
  const pid_t pid = runner_->child().pid();
  // The main thread, the event loop and the four workers; connection threads come and go. The ARM
  // builds' tests run under qemu-user, which starts threads of its own in the process.
#if defined(__aarch64__) || defined(__arm__)
  const std::size_t threads_without_connections = 6 + 2;
#else
  const std::size_t threads_without_connections = 6;
#endif
  open_hostile_clients(20);
  // The runner took the connections (some may already be closed again on a slow machine).
  std::size_t most = 0;
  for (int i = 0; i < 20 && most <= 20; ++i) {
    most = std::max(most, count_sockets(pid));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GT(most, 10u);
  expect_health_answers();

  // Only the listener is left once every limit has run out.
  std::size_t sockets = 0;
  for (int i = 0; i < 200; ++i) {
    sockets = count_sockets(pid);
    if (sockets <= 1) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(sockets, 1u);
  for (auto& c : clients_) EXPECT_TRUE(c->closed_by_server());
  for (auto& d : dribblers_) EXPECT_TRUE(d->closed_by_server());
  std::size_t threads = 0;
  for (int i = 0; i < 50; ++i) {
    threads = count_threads(pid);
    if (threads <= threads_without_connections) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(threads, threads_without_connections);
  expect_health_answers();
}

TEST_F(StalledClientsTest, ConnectionCapClosesTheLongestIdleConnections) {
  start({"LUMO_HTTP_MAX_CONNECTIONS=16"});
  const pid_t pid = runner_->child().pid();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<Client>(runner_->port()));
    std::this_thread::sleep_for(5ms);
  }
  expect_health_answers();
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(count_sockets(pid), 16u + 1u);  // the cap and the listener
  // The oldest went first; the newest are still served.
  EXPECT_TRUE(idle.front()->closed_by_server());
  EXPECT_FALSE(idle.back()->closed_by_server());
}

// Clients that hold a request open in other ways: bodies that never come or come slowly, heads
// that never end, from one address or from many. Short requests (the health probe and a listing
// of a 1,000-entry folder) must still be answered meanwhile.
class BodyClientsTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> env) {
    root_ = dir_ / "card";
    fs::create_directories(root_ / "Up");
    fs::create_directories(root_ / "Many");
    for (int i = 0; i < 1000; ++i) test::write_file(root_ / "Many" / ("f" + std::to_string(i)), "");
    runner_ = test::RunnerProcess::start(dir_.path(), root_, env);
    ASSERT_TRUE(runner_ && runner_->child().running());
  }

  // Both short requests answer within a bound that is generous even under emulation; a runner
  // whose workers are all held waits for a whole time limit (a minute) instead.
  void expect_short_requests_answer() {
    const auto health =
        test::run_command({"curl", "-sS", "--max-time", "5", "-o", "-", runner_->url("/health")});
    EXPECT_EQ(health.exit_code, 0) << health.err;
    EXPECT_EQ(health.out, "OK");
    const auto listing = test::run_command(
        {"curl", "-sS", "--max-time", "5", "-o", "-", runner_->url("/api/v1/files?path=Many")});
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    EXPECT_NE(listing.out.find("\"name\":\"f999\""), std::string::npos);
  }

  std::vector<std::string> files_in_up() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "Up"))
      names.push_back(e.path().filename().string());
    return names;
  }

  static std::string upload_head(const std::string& name, std::size_t length) {
    return "POST /api/v1/upload?path=Up&filename=" + name +
           " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  test::TempDir dir_;
  fs::path root_;
  std::unique_ptr<test::RunnerProcess> runner_;
};

TEST_F(BodyClientsTest, BodiesThatNeverComeOrDribbleAreCutOffWithoutHoldingOthers) {
  start({"LUMO_HTTP_BODY_RATE_WINDOW=1", "LUMO_HTTP_BODY_MIN_BYTES=1024"});
  const int port = runner_->port();
  struct Case {
    std::string name;
    std::string head;
    bool dribble;  // one body byte every 300 ms
  };
  const std::string share_head =
      "POST /api/v1/shares HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n";
  const Case cases[] = {
      {"bodies announced but never sent", share_head, false},
      {"uploads sending a byte now and then", upload_head("dribble.bin", 1'000'000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
      clients.push_back(std::make_unique<Client>(port));
      ASSERT_TRUE(clients.back()->send(c.head));
    }
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
      while (c.dribble && !stop) {
        for (auto& client : clients) client->send_some("x");
        std::this_thread::sleep_for(300ms);
      }
    });
    expect_short_requests_answer();
    // Too slow for the minimum rate: each connection ends, and nothing is left on the card.
    for (auto& client : clients) EXPECT_TRUE(client->wait_closed_by_server(20'000));
    stop = true;
    dribble.join();
    EXPECT_TRUE(files_in_up().empty());
  }
  expect_short_requests_answer();
}

TEST_F(BodyClientsTest, SlowButSteadyUploadsFinishWithoutHoldingOthers) {
  start({"LUMO_HTTP_BODY_RATE_WINDOW=1", "LUMO_HTTP_BODY_MIN_BYTES=1024"});
  constexpr std::size_t kSize = 2u << 20;  // 16 KiB every 60 ms: about 8 s
  std::vector<std::unique_ptr<Client>> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(std::make_unique<Client>(runner_->port()));
    ASSERT_TRUE(uploads.back()->send(upload_head("steady" + std::to_string(i) + ".bin", kSize)));
  }
  std::thread sender([&] {
    const std::string piece(16 * 1024, 's');
    for (std::size_t sent = 0; sent < kSize; sent += piece.size()) {
      for (auto& u : uploads) (void)u->send(piece);
      std::this_thread::sleep_for(60ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  expect_short_requests_answer();
  sender.join();
  for (auto& u : uploads) {
    const auto reply = test::parse_response(u->read_response(30'000));
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(fs::file_size(root_ / "Up" / ("steady" + std::to_string(i) + ".bin")), kSize);
}

TEST_F(BodyClientsTest, UnfinishedHeadsAtTheCapNeverLockOthersOut) {
  start({"LUMO_HTTP_MAX_CONNECTIONS=32"});  // eight per client address
  const int port = runner_->port();
  struct Case {
    std::string name;
    std::vector<const char*> sources;  // one flooding client per address
  };
  const Case cases[] = {
      {"one other client", {"127.0.0.2"}},
      {"the same address as the short requests", {"127.0.0.1"}},
      {"more clients than the cap holds",
       {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Client>> flood;
    for (int round = 0; round < 12; ++round) {
      for (const char* source : c.sources) {
        flood.push_back(std::make_unique<Client>(port, 0, source));
        flood.back()->send_some("GET /health HTTP/1.1\r\nHo");
      }
    }
    std::this_thread::sleep_for(200ms);
    expect_short_requests_answer();
    // The connections that made room were the flood's own, oldest first.
    EXPECT_TRUE(flood.front()->wait_closed_by_server(5'000));
  }
}

// Threads whose connections ended serve the next ones; the cap still counts connections.
TEST_F(BodyClientsTest, ThreadsReusedAfterKeptAliveConnectionsKeepThePerClientCap) {
  start({"LUMO_HTTP_MAX_CONNECTIONS_PER_CLIENT=4"});
  const int port = runner_->port();
  for (int i = 0; i < 10; ++i) {  // kept-alive connections that the client ends after one answer
    Client client(port, 0, "127.0.0.2");
    ASSERT_TRUE(client.send(get("/health", true)));
    EXPECT_EQ(test::parse_response(client.read_response(10'000)).body, "OK");
  }
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<Client>(port, 0, "127.0.0.2"));
    std::this_thread::sleep_for(20ms);
  }
  // The four oldest made room for the four newest.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(idle[i]->wait_closed_by_server(5'000)) << i;
  for (int i = 4; i < 8; ++i) EXPECT_FALSE(idle[i]->closed_by_server()) << i;
  expect_short_requests_answer();
}

TEST(ConnectionLimitSettings, SecondsAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
    long long ms;
  };
  const Case cases[] = {
      {"60", true, 60000}, {"0.25", true, 250}, {"1e0", true, 1000}, {"", false, 0},
      {"0", false, 0},     {"-3", false, 0},    {"5s", false, 0},    {"nan", false, 0},
      {"inf", false, 0},   {nullptr, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    std::chrono::milliseconds out{-1};
    EXPECT_EQ(http::parse_seconds(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.count(), c.ms);
    }
  }
}

TEST(ConnectionLimitSettings, CountsAreReadStrictly) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"512", 512}, {"1", 1},  {"0", 0},   {"-1", 0},          {"+5", 0},
      {" 5", 0},    {"5x", 0}, {"2.5", 0}, {"99999999999", 0}, {nullptr, 0},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text ? text : "(unset)");
    std::size_t out = 0;
    EXPECT_EQ(http::parse_count(text, out), expected != 0);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace lumo
