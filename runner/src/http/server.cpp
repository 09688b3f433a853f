#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <thread>

#include "http/connection.h"
#include "http/connection_threads.h"

namespace lumo::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

}  // namespace

struct Server::Impl {
  explicit Impl(const ConnectionLimits& limits) : state(std::make_shared<SharedState>(limits)) {}

  std::shared_ptr<SharedState> state;
  ConnectionThreads threads{ConnectionThreads::Settings{}};
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread accept_thread;
  std::uint16_t port = 0;

  void accept_loop();
  enum class Admission { admitted, turned_away, stopping };
  Admission admit(std::uint32_t client, int fd);
};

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
  // Still open: a connection leaves this list under the lock before its socket closes.
  ::shutdown(oldest->first, SHUT_RDWR);
  state.waiting_sockets.erase(oldest);
  return true;
}

// Makes room for a new connection from `client`: at its own cap the one of its connections that
// has waited longest for a complete request head closes, at the total cap the longest waiting of
// all. (A closed connection counts until its thread ends, so the newcomer may be above a cap for
// that short while.) A connection busy with a request is never closed; when only such ones are in
// the way, a short while is given for one to end. Once there is room, the new connection `fd` is
// counted in, under the same lock: live, shut down on stop, and waiting for its head from now on,
// before its thread has started.
Server::Impl::Admission Server::Impl::admit(std::uint32_t client, int fd) {
  const std::size_t per_client = state->limits.per_client_cap();
  for (int attempt = 0; attempt < 20; ++attempt) {
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) return Admission::stopping;
      const auto it = state->client_connections.find(client);
      const std::size_t own = it == state->client_connections.end() ? 0 : it->second;
      bool room = true;
      if (own >= per_client) {
        room = close_longest_waiting(*state, true, client);
      } else if (state->live_connections >= state->limits.max_connections) {
        room = close_longest_waiting(*state, false, client);
      }
      if (room) {
        ++state->live_connections;
        ++state->client_connections[client];
        state->open_sockets.insert(fd);
        state->waiting_sockets[fd] = SharedState::Waiting{std::chrono::steady_clock::now(), client};
        return Admission::admitted;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Admission::turned_away;
}

void Server::Impl::accept_loop() {
  for (;;) {
    // A plain descriptor: the connection reads and writes it with blocking calls of its own, so
    // it needs none of Asio's event handling.
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    UniqueFd socket(::accept4(acceptor->native_handle(), reinterpret_cast<sockaddr*>(&peer),
                              &peer_size, SOCK_CLOEXEC));
    if (!socket.valid()) {
      {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
      }
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const std::uint32_t client = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
    const int fd = socket.get();
    const Admission admission = admit(client, fd);
    if (admission == Admission::stopping) return;
    if (admission == Admission::turned_away) continue;  // every connection in the way is busy
    auto connection = std::make_shared<Connection>(state, std::move(socket), client);
    auto shared = state;
    const auto ended = [shared, client] {
      std::lock_guard lock(shared->mutex);
      --shared->live_connections;
      if (--shared->client_connections[client] == 0) shared->client_connections.erase(client);
    };
    Status started = threads.run([connection, shared, ended]() mutable {
      connection->run();
      connection.reset();
      ended();
      shared->connections_cv.notify_all();
    });
    if (!started) {
      {
        std::lock_guard lock(state->mutex);
        state->open_sockets.erase(fd);
        state->waiting_sockets.erase(fd);
      }
      ended();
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
  lock.unlock();
  impl_->threads.stop();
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

void Server::handle_bodies_on_connections(BodyHandler handler) {
  auto shared = std::make_shared<const BodyHandler>(std::move(handler));
  std::lock_guard lock(impl_->state->mutex);
  impl_->state->body_handler = std::move(shared);
}

void Server::unblock() {
  {
    std::lock_guard lock(impl_->state->mutex);
    ++impl_->state->wake_generation;
  }
  impl_->state->queue_cv.notify_all();
}

}  // namespace lumo::http
