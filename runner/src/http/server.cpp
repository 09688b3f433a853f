#include "http/server.h"

#include <signal.h>
#include <sys/socket.h>

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <thread>

#include "http/connection.h"
#include "posix/detached_thread.h"

namespace lumo::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t kConnectionStack = 1024 * 1024;

}  // namespace

struct Server::Impl {
  explicit Impl(const ConnectionLimits& limits) : state(std::make_shared<SharedState>(limits)) {}

  std::shared_ptr<SharedState> state;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread accept_thread;
  std::uint16_t port = 0;

  void accept_loop();
  bool make_room();
};

// At the connection cap the connection that has waited longest for a request is closed to make
// room for the new one. Connections that were just accepted may not have started waiting yet, so
// a short while is given for one to do so. False when every connection stays busy.
bool Server::Impl::make_room() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    {
      std::lock_guard lock(state->mutex);
      if (state->live_connections < state->limits.max_connections) return true;
      if (!state->idle_sockets.empty()) {
        auto oldest = state->idle_sockets.begin();
        for (auto it = state->idle_sockets.begin(); it != state->idle_sockets.end(); ++it) {
          if (it->second < oldest->second) oldest = it;
        }
        // Still open: a connection leaves the idle list under this lock before its socket
        // closes.
        ::shutdown(oldest->first, SHUT_RDWR);
        state->idle_sockets.erase(oldest);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Server::Impl::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(state->io);
    acceptor->accept(socket, ec);
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) return;
    }
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (!make_room()) {
      socket.close(ec);  // every connection is busy: the newcomer is turned away
      continue;
    }
    auto connection = std::make_shared<Connection>(state, std::move(socket));
    {
      std::lock_guard lock(state->mutex);
      ++state->live_connections;
    }
    auto shared = state;
    Status started = start_detached(
        [connection, shared]() mutable {
          connection->run();
          connection.reset();
          {
            std::lock_guard lock(shared->mutex);
            --shared->live_connections;
          }
          shared->connections_cv.notify_all();
        },
        kConnectionStack);
    if (!started) {
      std::lock_guard lock(state->mutex);
      --state->live_connections;
    }
  }
}

Result<std::unique_ptr<Server>> Server::bind(const std::string& address, std::uint16_t port) {
  return bind(address, port, ConnectionLimits{});
}

Result<std::unique_ptr<Server>> Server::bind(const std::string& address, std::uint16_t port,
                                             const ConnectionLimits& limits) {
  // Writing to a socket whose peer has gone must give an error, not end the process (sendfile has
  // no flag for it). Set here, once, for the whole process.
  ::signal(SIGPIPE, SIG_IGN);

  boost::system::error_code ec;
  auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) return make_error("invalid listen address " + address + ": " + ec.message());
  auto impl = std::make_unique<Impl>(limits);
  impl->acceptor = std::make_unique<tcp::acceptor>(impl->state->io);
  auto& acceptor = *impl->acceptor;
  tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) return make_error(ec.message());
  impl->port = acceptor.local_endpoint(ec).port();
  if (ec) return make_error(ec.message());
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  auto state = impl_->state;
  std::deque<std::unique_ptr<Request>> pending;
  {
    std::lock_guard lock(state->mutex);
    state->stopping = true;
  }
  ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);  // wakes the blocking accept
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  boost::system::error_code ec;
  impl_->acceptor->close(ec);
  {
    std::lock_guard lock(state->mutex);
    for (int fd : state->open_sockets) ::shutdown(fd, SHUT_RDWR);
    pending.swap(state->queue);
    ++state->wake_generation;
  }
  state->queue_cv.notify_all();
  pending.clear();  // answers 500 on connections that are already shut down
  std::unique_lock lock(state->mutex);
  state->connections_cv.wait(lock, [&] { return state->live_connections == 0; });
}

std::uint16_t Server::port() const {
  return impl_->port;
}

Result<std::unique_ptr<Request>> Server::receive() {
  auto& state = *impl_->state;
  std::unique_lock lock(state.mutex);
  std::uint64_t generation = state.wake_generation;
  state.queue_cv.wait(lock, [&] {
    return !state.queue.empty() || state.wake_generation != generation || state.stopping;
  });
  if (state.queue.empty()) return make_error("woken without a request");
  auto request = std::move(state.queue.front());
  state.queue.pop_front();
  return request;
}

void Server::unblock() {
  {
    std::lock_guard lock(impl_->state->mutex);
    ++impl_->state->wake_generation;
  }
  impl_->state->queue_cv.notify_all();
}

}  // namespace lumo::http
