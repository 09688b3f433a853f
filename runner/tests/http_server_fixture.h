// The HTTP facility in-process for its tests: a server on a loopback port, worker threads that run
// a test's handler, and raw requests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "raw_http_client.h"

namespace lumo::test {

inline std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = http::Server::bind("127.0.0.1", 0);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    port_ = server_->port();
    ASSERT_GT(port_, 0);
  }

  void TearDown() override {
    stop_ = true;
    while (running_workers_ > 0) {
      server_->unblock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& t : workers_) t.join();
    server_.reset();
  }

  // A server with other limits in place of the default one; before serve().
  void rebind(const http::ConnectionLimits& limits) {
    server_.reset();
    auto server = http::Server::bind("127.0.0.1", 0, limits);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    port_ = server_->port();
  }

  void serve(std::function<void(http::Request&)> handler, int workers = 1) {
    handler_ = std::move(handler);
    for (int i = 0; i < workers; ++i) {
      ++running_workers_;
      workers_.emplace_back([this] {
        while (!stop_) {
          auto request = server_->receive();
          if (!request) continue;
          handler_(**request);
        }
        --running_workers_;
      });
    }
  }

  // One request over a fresh connection; the whole answer until the server closes.
  std::string exchange(const std::string& raw) {
    RawConnection c(port_);
    EXPECT_TRUE(c.connected());
    c.send(raw);
    return c.read_all();
  }

  std::string url(const std::string& path = "/") {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::unique_ptr<http::Server> server_;
  int port_ = 0;
  std::function<void(http::Request&)> handler_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> running_workers_{0};
};

// Polls `done` for up to 20 s (emulated builds are slow).
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline std::string get(const std::string& path, const std::string& version = "HTTP/1.1",
                       const std::string& method = "GET") {
  return method + " " + path + " " + version + "\r\nHost: t\r\nConnection: close\r\n\r\n";
}

}  // namespace lumo::test
