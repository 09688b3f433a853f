/*
 * Sets up the listener and the shared state, starts the event loop and lets worker threads take
 * requests from the shared queue. Impl ties together the state, the connection threads, the Asio
 * acceptor and the loop. Teardown follows a fixed order: mark stopping, stop the loop, close the
 * listener, shut every open socket, drain the queue and wake receivers, wait until no connection
 * is live, and only then stop the connection threads.
 */
#include "http/server.h"

#include <signal.h>
#include <sys/socket.h>

#include <boost/asio/ip/address_v4.hpp>

#include "http/connection.h"
#include "http/connection_threads.h"
#include "http/event_loop.h"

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
  std::unique_ptr<EventLoop> loop;
  std::uint16_t port = 0;
};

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
  // Each step runs only if the previous one succeeded, so a single check after `listen` reports
  // the first failure.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) return make_error(ec.message());
  // Reads the port back, so binding port 0 reports the port the system chose.
  impl->port = acceptor.local_endpoint(ec).port();
  if (ec) return make_error(ec.message());
  // The state's pointers to the threads and the loop are set before `start`, so the loop's thread
  // finds them in place.
  impl->state->threads = &impl->threads;
  impl->loop = std::make_unique<EventLoop>(impl->state, acceptor.native_handle());
  impl->state->loop = impl->loop.get();
  if (auto started = impl->loop->start(); !started) return started.error();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  auto state = impl_->state;
  std::deque<std::unique_ptr<Request>> pending;
  {
    std::lock_guard lock(state->mutex);
    // Set under the mutex so that the predicate in `receive` sees it.
    state->stopping = true;
  }
  impl_->loop->stop();  // lets go of every connection that waits for a request
  boost::system::error_code ec;
  impl_->acceptor->close(ec);
  {
    std::lock_guard lock(state->mutex);
    // Shutdown rather than close: the descriptors stay with their connections, but blocked reads
    // and sends on them fail.
    for (int fd : state->open_sockets) ::shutdown(fd, SHUT_RDWR);
    // Requests are moved out under the lock and destroyed after it is released; each destructor
    // answers 500.
    pending.swap(state->queue);
    ++state->wake_generation;
  }
  state->queue_cv.notify_all();
  pending.clear();  // answers 500 on connections that are already shut down
  // Connections still busy with a request end on their own thread or worker, failing on their
  // shut-down sockets.
  std::unique_lock lock(state->mutex);
  // Waits for every live connection to end before stopping the threads those connections may be
  // running on.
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
  // `unblock` bumps the generation, so this waiter wakes only for bumps made after it began
  // waiting.
  std::uint64_t generation = state.wake_generation;
  state.queue_cv.wait(lock, [&] {
    return !state.queue.empty() || state.wake_generation != generation || state.stopping;
  });
  // A request already in the queue is returned even after an `unblock` or a stop; the error comes
  // only with an empty queue.
  if (state.queue.empty()) return make_error("woken without a request");
  auto request = std::move(state.queue.front());
  state.queue.pop_front();
  return request;
}

void Server::handle_bodies_on_connections(BodyHandler handler) {
  // Stored as a shared pointer to const and replaced under the mutex, so a copy taken earlier
  // stays valid after a later replacement.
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
