#include "http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <limits>

#include "http/connection_threads.h"
#include "http/event_loop.h"

namespace lumo::http {
namespace {

namespace bhttp = boost::beast::http;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kHeadReadSize = 4096;
constexpr std::size_t kBodyReadRoom = 64 * 1024;
// A closing connection drops what the client still sends for this long, this much at most.
constexpr std::chrono::seconds kClosingTime{2};
constexpr std::size_t kClosingMostDropped = 16u << 20;

}  // namespace

Connection::Connection(std::shared_ptr<SharedState> state, UniqueFd socket, std::uint32_t client)
    : state_(std::move(state)),
      socket_(std::move(socket)),
      stream_(socket_.get()),
      client_(client) {
  const int no_delay = 1;
  ::setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  // A send that moves no byte for this long fails (sendfile included), which ends the connection.
  const auto stall =
      std::chrono::duration_cast<std::chrono::microseconds>(state_->limits.stall_timeout);
  timeval send_limit{static_cast<time_t>(stall.count() / 1'000'000),
                     static_cast<suseconds_t>(stall.count() % 1'000'000)};
  ::setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  // A new connection has the head limit from its opening on.
  const auto now = Clock::now();
  waiting_since_ = now;
  head_start_ = now;
  last_read_ = now;
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // Uploads have no size limit. (An empty limit compares wrongly in this Beast version.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
}

Connection::~Connection() {
  {
    std::lock_guard lock(state_->mutex);
    state_->open_sockets.erase(fd());
    state_->waiting_sockets.erase(fd());
    --state_->live_connections;
    const auto it = state_->client_connections.find(client_);
    if (it != state_->client_connections.end() && --it->second == 0)
      state_->client_connections.erase(it);
  }
  socket_.reset();
  state_->connections_cv.notify_all();
}

Connection::Step Connection::step(char* scratch, std::size_t scratch_size) {
  if (phase_ == Phase::lingering) {
    // Reads and drops what the client still sends, so that unread request bytes do not make the
    // kernel reset the connection before the client has read the answer.
    for (;;) {
      if (dropped_ >= kClosingMostDropped) break;
      const ssize_t n = ::recv(fd(), scratch, scratch_size, MSG_DONTWAIT);
      if (n > 0) {
        dropped_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::wait;
      break;
    }
    ::shutdown(fd(), SHUT_RDWR);
    return Step::ended;
  }
  return read_head();
}

Connection::Clock::time_point Connection::deadline() const {
  const auto& limits = state_->limits;
  if (phase_ == Phase::lingering) return closing_until_;
  if (!head_start_) return waiting_since_ + limits.idle_timeout;  // kept alive, idle
  auto end = *head_start_ + limits.head_timeout;
  // Once bytes of the head came, each further piece must come within the stall limit.
  if (head_bytes_) end = std::min(end, last_read_ + limits.stall_timeout);
  return end;
}

// Reads what the socket holds into the head parser. The bytes after the head (a body's start or
// the next pipelined request) stay in the buffer.
Connection::Step Connection::read_head() {
  for (;;) {
    if (buffer_.size() > 0) {
      boost::system::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec && ec != bhttp::error::need_more) {
        reject(ec == bhttp::error::header_limit ? 431 : 400);
        return Step::wait;
      }
      if (!ec && parser_->is_header_done()) return head_complete();
      if (!ec && used > 0) continue;
    }
    const auto room = buffer_.prepare(kHeadReadSize);
    const ssize_t n = ::recv(fd(), room.data(), room.size(), MSG_DONTWAIT);
    if (n > 0) {
      buffer_.commit(static_cast<std::size_t>(n));
      head_bytes_ = true;
      last_read_ = Clock::now();
      if (!head_start_) head_start_ = last_read_;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::wait;
    return Step::ended;  // closed, cut off or a socket error: nothing to answer
  }
}

Connection::Step Connection::head_complete() {
  const auto& head = parser_->get();
  std::unique_ptr<Request> request(new Request());
  request->connection_ = shared_from_this();
  request->method_ = std::string(head.method_string());
  request->url_ = std::string(head.target());
  request->version_ = head.version();
  for (const auto& field : head) {
    request->headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  auto expect = request->header("Expect");
  expects_continue_ = expect && iequals(*expect, "100-continue") && head.version() >= 11;
  continue_sent_ = false;
  request_done_ = false;
  answer_.reset();
  const bool has_body = !parser_->is_done();

  if (!has_body) {
    // The worker answers on its own thread. Nothing here touches the connection after the request
    // is queued: from then on it is the worker's.
    answer_now_ = true;
    {
      std::lock_guard lock(state_->mutex);
      state_->waiting_sockets.erase(fd());
      if (!state_->stopping) {
        state_->queue.push_back(std::move(request));
      }
    }
    if (request) {
      answer_now_ = false;  // stopping: no answer goes out
      return Step::ended;
    }
    state_->queue_cv.notify_one();
    return Step::handed_over;
  }

  // The body is read on a connection thread (or by a worker while that thread waits for its
  // answer), with blocking reads under the body's time limits.
  answer_now_ = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting_sockets.erase(fd());
  }
  auto held = std::make_shared<std::unique_ptr<Request>>(std::move(request));
  Status started = state_->threads->run(
      [self = shared_from_this(), held] { self->serve_on_thread(std::move(*held)); });
  if (!started) {
    // No thread for the body: the request is answered 500 and the connection closes.
    answer_now_ = true;
    held->reset();
  }
  return Step::handed_over;
}

void Connection::reject(unsigned status) {
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                           "\r\nDate: " + http_date(std::time(nullptr)) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // A few bytes into an empty socket: they fit, or the client is gone.
  (void)::send(fd(), head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting_sockets.erase(fd());
  }
  start_closing();
}

void Connection::wait_for_head() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  phase_ = Phase::head;
  const auto now = Clock::now();
  waiting_since_ = now;
  last_read_ = now;
  // Bytes of a pipelined request are already here: its head's limit runs from now; otherwise the
  // connection may first idle.
  head_bytes_ = buffer_.size() > 0;
  head_start_.reset();
  if (head_bytes_) head_start_ = now;
  // Until its head is complete the connection is among the first to make room at a cap.
  std::lock_guard lock(state_->mutex);
  state_->waiting_sockets[fd()] = SharedState::Waiting{now, client_};
}

void Connection::start_closing() {
  ::shutdown(fd(), SHUT_WR);
  phase_ = Phase::lingering;
  closing_until_ = Clock::now() + kClosingTime;
  dropped_ = 0;
}

void Connection::finish(Outcome outcome) {
  switch (outcome) {
    case Outcome::KeepAlive:
      wait_for_head();
      state_->loop->give_back(shared_from_this());
      return;
    case Outcome::Close:
      start_closing();
      state_->loop->give_back(shared_from_this());
      return;
    case Outcome::Abort: {
      // A body cut short ends with a reset, never a clean end: an HTTP/1.0 client reads a body
      // without length until the end and would keep a truncated one as complete. The socket is
      // closed, and so reset, when the last holder lets go of the connection.
      ::linger reset{1, 0};
      ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return;
    }
  }
}

void Connection::serve_on_thread(std::unique_ptr<Request> request) {
  // A request body only has to keep moving, at a minimum rate.
  stream_.set_limits(std::nullopt, state_->limits.stall_timeout);
  stream_.set_min_rate(state_->limits.body_min_bytes, state_->limits.body_rate_window);
  if (!dispatch(std::move(request))) return;

  std::optional<Response> answer;
  {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return request_done_; });
    answer = std::move(answer_);
    answer_.reset();
  }
  if (!answer) return;
  if (stream_.too_slow()) {
    // The body came too slowly to be worth an answer: the connection simply ends.
    ::shutdown(fd(), SHUT_RDWR);
    return;
  }
  finish(send_answer(*answer));
}

bool Connection::dispatch(std::unique_ptr<Request> request) {
  std::shared_ptr<const BodyHandler> handler;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;  // the request goes away here and answers 500
    if (state_->body_handler) {
      handler = state_->body_handler;
    } else {
      state_->queue.push_back(std::move(request));
    }
  }
  if (!handler) {
    state_->queue_cv.notify_one();
    return true;
  }
  (*handler)(*request);
  request.reset();  // answers 500 when the handler did not answer
  return true;
}

Result<std::size_t> Connection::read_body(char* buffer, std::size_t size) {
  if (!parser_ || parser_->is_done() || size == 0) return std::size_t{0};
  if (expects_continue_ && !continue_sent_) {
    continue_sent_ = true;
    if (auto st = send_all(fd(), "HTTP/1.1 100 Continue\r\n\r\n"); !st) return st.error();
  }
  // Beast reads no more than the read buffer's free room (512 bytes when it is small), so the
  // buffer gets room for large reads, and the caller's block is filled before returning: a large
  // upload then costs a few system calls per block instead of two per 512 bytes.
  if (buffer_.capacity() < kBodyReadRoom) buffer_.reserve(kBodyReadRoom);
  std::size_t filled = 0;
  while (!parser_->is_done() && filled < size) {
    auto& body = parser_->get().body();
    body.data = buffer + filled;
    body.size = size - filled;
    boost::system::error_code ec;
    bhttp::read_some(stream_, buffer_, *parser_, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    filled = size - parser_->get().body().size;
    if (ec) {
      if (filled > 0) return filled;  // the error comes again with the next read
      return make_error("reading the request body: " + ec.message());
    }
  }
  return filled;
}

Status Connection::respond(const Request& request, Response response) {
  {
    std::lock_guard lock(mutex_);
    if (request_done_) return make_error("request already answered");
    request_done_ = true;
    head_only_ = iequals(request.method(), "HEAD");
    answer_version_ = request.http_version();
    if (!answer_now_) answer_.emplace(std::move(response));
  }
  if (!answer_now_) {
    done_cv_.notify_all();  // the connection's thread sends it
    return Status::success();
  }
  answer_now(std::move(response));
  return Status::success();
}

}  // namespace lumo::http
