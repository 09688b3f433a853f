#include "http/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <limits>

namespace lumo::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyReadRoom = 64 * 1024;
constexpr std::size_t kChunkPiece = 64 * 1024;
constexpr std::size_t kFileChunkPiece = 1024 * 1024;

// Writes a streamed body, sending the response head just before the first piece.
class StreamSink : public BodySink {
 public:
  StreamSink(int fd, std::string head, bool chunked)
      : fd_(fd), head_(std::move(head)), chunked_(chunked) {}

  Status write(const void* data, std::size_t size) override {
    if (failed_) return make_error("connection failed");
    if (size == 0) return Status::success();  // a zero-size chunk would end the body
    Status st = flush_head(true);
    const std::string_view piece(static_cast<const char*>(data), size);
    if (st) st = chunked_ ? send_chunk(fd_, piece) : send_all(fd_, piece);
    if (!st) failed_ = true;
    return st;
  }

  Status finish() {
    if (failed_) return make_error("connection failed");
    Status st = flush_head(chunked_);
    if (st && chunked_) st = send_all(fd_, kLastChunk);
    return st;
  }

  bool head_sent() const { return head_sent_; }

 private:
  Status flush_head(bool more) {
    if (head_sent_) return Status::success();
    head_sent_ = true;
    return send_all(fd_, head_, more);
  }

  int fd_;
  std::string head_;
  bool chunked_;
  bool head_sent_ = false;
  bool failed_ = false;
};

// Bodies of `length` bytes go out chunked to HTTP/1.1 clients from the threshold on.
void frame_known_length(Framing& framing, std::uint64_t length, std::size_t threshold) {
  if (framing.http11 && length >= threshold) {
    framing.chunked = true;
  } else {
    framing.length = length;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Request

Request::~Request() {
  if (!responded_ && connection_) {
    (void)respond(Response::empty(500));
  }
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  return find_header(headers_, name);
}

std::optional<std::uint64_t> Request::content_length() const {
  auto v = header("Content-Length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  if (v->empty()) return std::nullopt;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

Result<std::size_t> Request::read_body(char* buffer, std::size_t size) {
  if (!connection_) return make_error("request has no connection");
  if (responded_) return make_error("request already answered");
  return connection_->read_body(buffer, size);
}

Status Request::respond(Response response) {
  if (responded_) return make_error("request already answered");
  responded_ = true;
  if (!connection_) return make_error("request has no connection");
  return connection_->respond(*this, std::move(response));
}

// ---------------------------------------------------------------------------------------------
// Connection

void Connection::run() {
  {
    std::lock_guard lock(state_->mutex);
    state_->open_sockets.insert(fd());
  }
  boost::system::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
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
    state_->idle_sockets.erase(fd());
  }
  // The socket closes when the last holder (this thread or a request still held by a worker)
  // lets go of the connection.
}

void Connection::set_idle(bool idle) {
  std::lock_guard lock(state_->mutex);
  if (idle) {
    // A new connection counts as waiting since it was accepted.
    state_->idle_sockets[fd()] = first_request_ ? opened_ : std::chrono::steady_clock::now();
  } else {
    state_->idle_sockets.erase(fd());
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
    set_idle(true);
    const bool ready = wait.count() > 0 && stream_.wait_readable(wait);
    set_idle(false);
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

  if (!wait_for_request()) return false;
  boost::system::error_code ec;
  bhttp::read_header(stream_, buffer_, *parser_, ec);
  if (ec) {
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category()) {
      return false;  // closed, cut off, too slow or a socket error: nothing to answer
    }
    answer_bad_request(ec == bhttp::error::header_limit ? 431 : 400);
    return false;
  }
  // A request body only has to keep moving.
  stream_.set_limits(std::nullopt, state_->limits.stall_timeout);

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
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;  // the request goes away here and answers 500
    state_->queue.push_back(std::move(request));
  }
  state_->queue_cv.notify_one();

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

Connection::Outcome Connection::send_answer(Response& response) {
  Framing framing;
  framing.http11 = answer_version_ >= 11;
  framing.keep_alive = parser_ && parser_->keep_alive() && parser_->is_done();

  bool abort = false;
  Status result =
      std::visit([&](auto& body) { return send_reply(response, body, framing, head_only_, abort); },
                 response.body());
  if (!result) abort = true;
  response.notify_sent(result);
  return abort ? Outcome::Abort : framing.keep_alive ? Outcome::KeepAlive : Outcome::Close;
}

Status Connection::send_reply(Response& response, EmptyBody&, Framing& framing, bool, bool&) {
  const unsigned s = response.status();
  if (!(s == 204 || s == 304 || (s >= 100 && s < 200))) framing.length = 0;
  return send_all(fd(), response_head(s, response.headers(), framing));
}

Status Connection::send_reply(Response& response, BytesBody& body, Framing& framing, bool head_only,
                              bool&) {
  frame_known_length(framing, body.data.size(), response.chunked_threshold());
  const std::string head = response_head(response.status(), response.headers(), framing);
  if (head_only) return send_all(fd(), head);
  // The head is held back briefly so that it can share a packet with the body.
  if (auto st = send_all(fd(), head, true); !st) return st;
  if (!framing.chunked) return send_all(fd(), body.data);
  const std::string_view data = body.data;
  for (std::size_t pos = 0; pos < data.size(); pos += kChunkPiece) {
    if (auto st = send_chunk(fd(), data.substr(pos, kChunkPiece)); !st) return st;
  }
  return send_all(fd(), kLastChunk);
}

Status Connection::send_reply(Response& response, FileBody& body, Framing& framing, bool head_only,
                              bool& abort) {
  frame_known_length(framing, body.length, response.chunked_threshold());
  const std::string head = response_head(response.status(), response.headers(), framing);
  if (head_only) return send_all(fd(), head);
  if (auto st = send_all(fd(), head, true); !st) return st;
  bool use_sendfile = true;
  if (!framing.chunked) {
    Status st = send_file_range(fd(), body.fd.get(), body.length, use_sendfile);
    if (!st) abort = true;
    return st;
  }
  for (std::uint64_t left = body.length; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, kFileChunkPiece);
    if (auto st = send_all(fd(), chunk_size_line(n), true); !st) return st;
    if (auto st = send_file_range(fd(), body.fd.get(), n, use_sendfile); !st) {
      abort = true;
      return st;
    }
    if (auto st = send_all(fd(), "\r\n", true); !st) return st;
    left -= n;
  }
  return send_all(fd(), kLastChunk);
}

Status Connection::send_reply(Response& response, StreamBody& body, Framing& framing,
                              bool head_only, bool& abort) {
  if (framing.http11) {
    framing.chunked = true;
  } else {
    framing.keep_alive = false;  // the end of the body is the end of the connection
  }
  std::string head = response_head(response.status(), response.headers(), framing);
  if (head_only) return send_all(fd(), head);
  StreamSink sink(fd(), std::move(head), framing.chunked);
  Status produced;
  try {
    produced = body.producer ? body.producer(sink) : Status::success();
  } catch (const std::exception& e) {
    produced = make_error(std::string("stream producer failed: ") + e.what());
  }
  if (produced) {
    Status st = sink.finish();
    if (!st) abort = true;
    return st;
  }
  if (sink.head_sent()) {
    // Part of the body is out: only a broken connection tells the client it is incomplete.
    abort = true;
    return produced;
  }
  // Nothing went out yet, so the failure can still be answered properly.
  Framing failed = framing;
  failed.chunked = false;
  failed.length = 0;
  (void)send_all(fd(), response_head(500, response.headers(), failed, true));
  return produced;
}

}  // namespace lumo::http
