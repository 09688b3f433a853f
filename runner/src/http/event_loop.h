// The HTTP facility's one thread for everything that waits on clients between requests: it accepts
// connections within the caps, reads request heads without blocking (new connections, kept-alive
// idle ones and heads that come byte by byte), ends connections whose time limit ran out and
// drops what closing ones still receive. A complete head goes to the workers' queue, or to a
// connection thread when the request has a body; a connection being served is not watched until
// it is given back, so the next request of a connection is taken only once the previous answer is
// out. Internal to the HTTP facility.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "result.h"
#include "unique_fd.h"

namespace lumo::http {

class Connection;
struct SharedState;

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // `listener` is a bound, listening socket that stays open while the loop runs.
  EventLoop(std::shared_ptr<SharedState> state, int listener);
  ~EventLoop();  // stop()
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the loop's thread.
  Status start();
  // Ends the loop and waits until its thread has ended; every connection it held is shut down and
  // let go, and connections given back from now on are let go at once.
  void stop();

  // Takes a connection back after its answer went out, waiting for its next request head or
  // closing. Any thread; the caller must not touch the connection afterwards.
  void give_back(std::shared_ptr<Connection> connection);

 private:
  enum class Admission { admitted, no_room, stopping };
  // A connection that found no room: it is tried again shortly, a few times, before it is closed.
  struct Pending {
    UniqueFd socket;
    std::uint32_t client;
    int attempts;
    Clock::time_point next_try;
  };
  struct Finished;

  void run();
  void accept_ready(Clock::time_point now);
  Admission admit(std::uint32_t client, int fd);
  void open(UniqueFd socket, std::uint32_t client);
  void step(std::shared_ptr<Connection> connection);
  void arm(Connection& connection);
  void take_returned();
  void retry_accepting(Clock::time_point now);
  void end_overdue(Clock::time_point now);
  void watch_listener(bool on);
  int wait_ms(Clock::time_point now) const;
  void wake();
  void let_go_of_all();

  std::shared_ptr<SharedState> state_;
  int listener_;
  UniqueFd epoll_;
  UniqueFd wake_fd_;
  // The loop must look again at least this often: a connection given back without a wake-up has
  // no earlier deadline.
  std::chrono::milliseconds longest_wait_;
  std::shared_ptr<Finished> finished_;
  std::atomic<bool> stopping_{false};

  // Only the loop's thread touches these.
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections_;
  std::vector<std::shared_ptr<Connection>> taken_;
  std::optional<Pending> pending_;
  std::optional<Clock::time_point> accept_paused_until_;
  bool listener_watched_ = true;
  Clock::time_point next_check_;
  Clock::time_point last_take_;
  std::array<char, 16 * 1024> scratch_;

  std::mutex back_mutex_;
  std::vector<std::shared_ptr<Connection>> returned_;
  bool ended_ = false;
};

}  // namespace lumo::http
