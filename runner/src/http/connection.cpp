#include "http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <limits>

namespace lumo::http {
namespace {

namespace bhttp = boost::beast::http;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyReadRoom = 64 * 1024;

}  // namespace

void Connection::run() {
  // The listener counted the socket among the open and waiting ones when it took it.
  const int no_delay = 1;
  ::setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  // A send that moves no byte for this long fails (sendfile included), which ends the connection.
  const auto stall =
      std::chrono::duration_cast<std::chrono::microseconds>(state_->limits.stall_timeout);
  timeval send_limit{static_cast<time_t>(stall.count() / 1'000'000),
                     static_cast<suseconds_t>(stall.count() % 1'000'000)};
  ::setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  while (serve_one()) {
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->open_sockets.erase(fd());
    state_->waiting_sockets.erase(fd());
  }
  // The socket closes when the last holder (this thread or a request still held by a worker)
  // lets go of the connection.
}

void Connection::set_waiting(bool waiting) {
  std::lock_guard lock(state_->mutex);
  if (waiting) {
    state_->waiting_sockets[fd()] = SharedState::Waiting{std::chrono::steady_clock::now(), client_};
  } else {
    state_->waiting_sockets.erase(fd());
  }
}

// Waits for the next request's first byte (a kept-alive connection at most the idle limit), then
// gives the head its deadline. False when the connection is to close.
bool Connection::wait_for_request() {
  const auto& limits = state_->limits;
  const auto now = std::chrono::steady_clock::now();
  // A new connection has the head limit from its opening on; a kept-alive one may first idle.
  auto start = first_request_ ? opened_ : now;
  if (buffer_.size() == 0) {
    const auto wait = first_request_ ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                           opened_ + limits.head_timeout - now)
                                     : limits.idle_timeout;
    const bool ready = wait.count() > 0 && stream_.wait_readable(wait);
    if (!ready) return false;
    if (!first_request_) start = std::chrono::steady_clock::now();
  }
  first_request_ = false;
  stream_.set_limits(start + limits.head_timeout, limits.stall_timeout);
  return true;
}

bool Connection::serve_one() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // Uploads have no size limit. (An empty limit compares wrongly in this Beast version.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  continue_sent_ = false;

  // Until its head is complete the connection is among the first to make room at a cap (a new
  // one is counted so from its acceptance on).
  if (!first_request_) set_waiting(true);
  if (!wait_for_request()) return false;
  boost::system::error_code ec;
  bhttp::read_header(stream_, buffer_, *parser_, ec);
  set_waiting(false);
  if (ec) {
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category()) {
      return false;  // closed, cut off, too slow or a socket error: nothing to answer
    }
    answer_bad_request(ec == bhttp::error::header_limit ? 431 : 400);
    return false;
  }
  // A request body only has to keep moving, at a minimum rate.
  stream_.set_limits(std::nullopt, state_->limits.stall_timeout);
  stream_.set_min_rate(state_->limits.body_min_bytes, state_->limits.body_rate_window);
  const bool has_body = !parser_->is_done();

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

  {
    std::lock_guard lock(mutex_);
    request_done_ = false;
    answer_.reset();
  }
  if (!dispatch(std::move(request), has_body)) return false;

  // One request at a time: the next head is read only once this answer is out, so a client that
  // pipelines without reading queues nothing here (its bytes wait in the socket).
  std::optional<Response> answer;
  {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return request_done_; });
    answer = std::move(answer_);
    answer_.reset();
  }
  if (!answer) return false;
  if (stream_.too_slow()) {
    // The body came too slowly to be worth an answer: the connection simply ends.
    ::shutdown(fd(), SHUT_RDWR);
    return false;
  }
  const Outcome outcome = send_answer(*answer);
  if (outcome == Outcome::KeepAlive) return true;
  if (outcome == Outcome::Close) {
    lingering_close();
  } else {
    // A body cut short ends with a reset, never a clean end: an HTTP/1.0 client reads a body
    // without length until the end and would keep a truncated one as complete. The socket is
    // closed, and so reset, when the last holder lets go of the connection.
    ::linger reset{1, 0};
    ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  return false;
}

bool Connection::dispatch(std::unique_ptr<Request> request, bool has_body) {
  std::shared_ptr<const BodyHandler> handler;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;  // the request goes away here and answers 500
    if (has_body && state_->body_handler) {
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

void Connection::answer_bad_request(unsigned status) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                     "\r\nDate: " + http_date(std::time(nullptr)) +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)send_all(fd(), head);
  lingering_close();
}

// Stops sending, then reads and drops what the client still sends for a short while, so that
// unread request bytes do not make the kernel reset the connection before the client has read
// the answer.
void Connection::lingering_close() {
  ::shutdown(fd(), SHUT_WR);
  char sink[16 * 1024];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t dropped = 0;
  while (dropped < (16u << 20)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd(), POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = ::recv(fd(), sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  ::shutdown(fd(), SHUT_RDWR);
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
    head_only_ = iequals(request.method(), "HEAD");
    answer_version_ = request.http_version();
    answer_.emplace(std::move(response));
    request_done_ = true;
  }
  done_cv_.notify_all();
  return Status::success();
}

}  // namespace lumo::http
