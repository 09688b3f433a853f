#include "http/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>

#include "http/connection.h"
#include "posix/detached_thread.h"

namespace lumo::http {
namespace {

constexpr int kMostEvents = 64;
constexpr int kMostAcceptsAtOnce = 64;
constexpr int kAdmissionAttempts = 20;
constexpr std::chrono::milliseconds kAdmissionRetry{10};
constexpr std::chrono::milliseconds kAcceptPause{20};
constexpr std::size_t kLoopStack = 1024 * 1024;

// Closes the connection that has waited longest for a complete request head, among those of
// `client` only when `own` is set. False when there is none. Called with the state's lock held.
bool close_longest_waiting(SharedState& state, bool own, std::uint32_t client) {
  auto oldest = state.waiting_sockets.end();
  for (auto it = state.waiting_sockets.begin(); it != state.waiting_sockets.end(); ++it) {
    if (own && it->second.client != client) continue;
    if (oldest == state.waiting_sockets.end() || it->second.since < oldest->second.since)
      oldest = it;
  }
  if (oldest == state.waiting_sockets.end()) return false;
  // Still open: a connection leaves this list under the lock before its socket closes. The loop
  // sees the end of the shut-down connection and lets go of it.
  ::shutdown(oldest->first, SHUT_RDWR);
  state.waiting_sockets.erase(oldest);
  return true;
}

}  // namespace

struct EventLoop::Finished {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
};

EventLoop::EventLoop(std::shared_ptr<SharedState> state, int listener)
    : state_(std::move(state)),
      listener_(listener),
      longest_wait_(std::min(state_->limits.head_timeout, state_->limits.idle_timeout)),
      finished_(std::make_shared<Finished>()) {}

EventLoop::~EventLoop() {
  stop();
}

Status EventLoop::start() {
  const int flags = ::fcntl(listener_, F_GETFL);
  if (flags < 0 || ::fcntl(listener_, F_SETFL, flags | O_NONBLOCK) != 0)
    return os_error("listener", errno);
  epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) return os_error("epoll_create1", errno);
  wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_.valid()) return os_error("eventfd", errno);
  epoll_event listen_event{};
  listen_event.events = EPOLLIN;
  listen_event.data.ptr = &listener_;
  epoll_event wake_event{};
  wake_event.events = EPOLLIN;
  wake_event.data.ptr = &wake_fd_;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_, &listen_event) != 0 ||
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_fd_.get(), &wake_event) != 0) {
    return os_error("epoll_ctl", errno);
  }
  // The thread tells `finished_` (which it holds) that it ended, so nothing of the loop is
  // touched once stop() has returned.
  Status started = start_detached(
      [this, finished = finished_] {
        run();
        std::lock_guard lock(finished->mutex);
        finished->done = true;
        finished->cv.notify_all();
      },
      kLoopStack);
  if (started) {
    std::lock_guard lock(finished_->mutex);
    finished_->started = true;
  }
  return started;
}

void EventLoop::stop() {
  std::unique_lock lock(finished_->mutex);
  if (!finished_->started) return;
  stopping_ = true;
  wake();
  finished_->cv.wait(lock, [&] { return finished_->done; });
}

void EventLoop::wake() {
  const std::uint64_t one = 1;
  (void)::write(wake_fd_.get(), &one, sizeof one);
}

void EventLoop::give_back(std::shared_ptr<Connection> connection) {
  // Bytes of the next head already read, or a closing connection with its short deadline: the
  // loop has to look at it now, not when the socket next becomes readable.
  const bool look_now = connection->has_buffered_head() || connection->closing();
  std::lock_guard lock(back_mutex_);
  if (ended_) {
    ::shutdown(connection->fd(), SHUT_RDWR);
    return;
  }
  returned_.push_back(connection);
  // Armed under the lock: the loop takes the connection (under the same lock) before it acts on
  // its events, so it never handles a connection that it does not hold.
  if (!connection->has_buffered_head()) arm(*connection);
  if (look_now) wake();
}

void EventLoop::arm(Connection& connection) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = &connection;
  int op = connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(epoll_.get(), op, connection.fd(), &event) != 0) {
    // A connection whose socket failed cannot be watched; its deadline ends it.
    return;
  }
  connection.registered = true;
}

void EventLoop::take_returned() {
  {
    std::lock_guard lock(back_mutex_);
    taken_.swap(returned_);
  }
  last_take_ = Clock::now();
  for (auto& connection : taken_) {
    connections_.emplace(connection.get(), connection);
    if (connection->has_buffered_head()) {
      step(connection);
    } else {
      next_check_ = std::min(next_check_, connection->deadline());
    }
  }
  taken_.clear();
}

void EventLoop::step(std::shared_ptr<Connection> connection) {
  switch (connection->step(scratch_.data(), scratch_.size())) {
    case Connection::Step::wait:
      arm(*connection);
      next_check_ = std::min(next_check_, connection->deadline());
      return;
    case Connection::Step::handed_over:
      // Another thread may hold and even give back the connection by now: only the map is
      // touched. No event of it comes before it is armed again.
    case Connection::Step::ended:
      connections_.erase(connection.get());
      return;
  }
}

// Makes room for a new connection from `client`: at its own cap the one of its connections that
// has waited longest for a complete request head closes, at the total cap the longest waiting of
// all. (A closed connection counts until it is let go of, so the newcomer may be above a cap for
// that short while.) A connection busy with a request is never closed; when only such ones are in
// the way, there is no room now. Once there is room, the new connection `fd` is counted in, under
// the same lock: live, shut down on stop, and waiting for its head from now on.
EventLoop::Admission EventLoop::admit(std::uint32_t client, int fd) {
  const std::size_t per_client = state_->limits.per_client_cap();
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return Admission::stopping;
  const auto it = state_->client_connections.find(client);
  const std::size_t own = it == state_->client_connections.end() ? 0 : it->second;
  bool room = true;
  if (own >= per_client) {
    room = close_longest_waiting(*state_, true, client);
  } else if (state_->live_connections >= state_->limits.max_connections) {
    room = close_longest_waiting(*state_, false, client);
  }
  if (!room) return Admission::no_room;
  ++state_->live_connections;
  ++state_->client_connections[client];
  state_->open_sockets.insert(fd);
  state_->waiting_sockets[fd] = SharedState::Waiting{Clock::now(), client};
  return Admission::admitted;
}

void EventLoop::open(UniqueFd socket, std::uint32_t client) {
  auto connection = std::make_shared<Connection>(state_, std::move(socket), client);
  connections_.emplace(connection.get(), connection);
  // A request usually arrives with its connection: it is read at once, without waiting.
  step(std::move(connection));
}

void EventLoop::watch_listener(bool on) {
  if (listener_watched_ == on) return;
  epoll_event event{};
  event.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
  event.data.ptr = &listener_;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_, &event) == 0) listener_watched_ = on;
}

void EventLoop::accept_ready(Clock::time_point now) {
  for (int i = 0; i < kMostAcceptsAtOnce && !pending_ && !accept_paused_until_; ++i) {
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    // The connection's socket blocks: its answers and bodies are sent and read with blocking
    // calls under time limits; the loop reads heads with calls that do not wait.
    UniqueFd socket(
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC));
    if (!socket.valid()) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: try again shortly.
      accept_paused_until_ = now + kAcceptPause;
      watch_listener(false);
      return;
    }
    const std::uint32_t client = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
    switch (admit(client, socket.get())) {
      case Admission::admitted:
        open(std::move(socket), client);
        break;
      case Admission::stopping:
        return;
      case Admission::no_room:
        // Every connection in the way is busy: a short while is given for one to end, while
        // no other connection is taken.
        pending_ = Pending{std::move(socket), client, 1, now + kAdmissionRetry};
        watch_listener(false);
        return;
    }
  }
}

void EventLoop::retry_accepting(Clock::time_point now) {
  if (pending_ && now >= pending_->next_try) {
    switch (admit(pending_->client, pending_->socket.get())) {
      case Admission::admitted:
        open(std::move(pending_->socket), pending_->client);
        pending_.reset();
        break;
      case Admission::stopping:
        return;
      case Admission::no_room:
        if (++pending_->attempts >= kAdmissionAttempts) {
          pending_.reset();  // turned away: closed without an answer
        } else {
          pending_->next_try = now + kAdmissionRetry;
        }
        break;
    }
  }
  if (accept_paused_until_ && now >= *accept_paused_until_) accept_paused_until_.reset();
  if (!pending_ && !accept_paused_until_) watch_listener(true);
}

void EventLoop::end_overdue(Clock::time_point now) {
  next_check_ = now + longest_wait_;
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& connection = *it->second;
    const auto deadline = connection.deadline();
    if (deadline > now) {
      next_check_ = std::min(next_check_, deadline);
      ++it;
      continue;
    }
    // Still armed: taken out of the set before it is let go of, so no event of it can come after.
    if (connection.registered) {
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection.fd(), nullptr);
      connection.registered = false;
    }
    ::shutdown(connection.fd(), SHUT_RDWR);
    it = connections_.erase(it);
  }
}

int EventLoop::wait_ms(Clock::time_point now) const {
  auto until = std::min(next_check_, last_take_ + longest_wait_);
  if (pending_) until = std::min(until, pending_->next_try);
  if (accept_paused_until_) until = std::min(until, *accept_paused_until_);
  if (until <= now) return 0;
  // Rounded up, so that the loop does not wake just before a deadline and spin until it.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000'000));
}

void EventLoop::run() {
  epoll_event events[kMostEvents];
  last_take_ = Clock::now();
  next_check_ = last_take_ + longest_wait_;
  while (!stopping_) {
    const int count = ::epoll_wait(epoll_.get(), events, kMostEvents, wait_ms(Clock::now()));
    if (stopping_) break;
    // The wake-up is cleared before the connections given back are taken: one given back while
    // they are handled wakes the loop again.
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == &wake_fd_) {
        std::uint64_t value = 0;
        (void)::read(wake_fd_.get(), &value, sizeof value);
      }
    }
    take_returned();
    auto now = Clock::now();
    for (int i = 0; i < count; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &wake_fd_) continue;
      if (tag == &listener_) {
        accept_ready(now);
        continue;
      }
      auto* connection = static_cast<Connection*>(tag);
      auto it = connections_.find(connection);
      if (it == connections_.end()) {
        take_returned();  // given back after this round's first look
        it = connections_.find(connection);
        if (it == connections_.end()) continue;
      }
      step(it->second);
    }
    now = Clock::now();
    if (pending_ || accept_paused_until_) retry_accepting(now);
    if (now >= next_check_) end_overdue(now);
  }
  let_go_of_all();
}

void EventLoop::let_go_of_all() {
  {
    std::lock_guard lock(back_mutex_);
    ended_ = true;
    taken_.swap(returned_);
  }
  for (auto& connection : taken_) ::shutdown(connection->fd(), SHUT_RDWR);
  for (auto& [raw, connection] : connections_) ::shutdown(connection->fd(), SHUT_RDWR);
  taken_.clear();
  connections_.clear();
  pending_.reset();
}

}  // namespace lumo::http
