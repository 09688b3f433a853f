#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "thread_start.h"

namespace lumo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kConnectionStack = 1024 * 1024;
constexpr std::size_t kChunkPiece = 64 * 1024;
constexpr std::size_t kFileChunkPiece = 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return std::string_view(h.second);
  }
  return std::nullopt;
}

// Header texts go out as they are, so line breaks (which would let a value start a new header or
// end the head) are left out.
std::string header_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

std::string http_date(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string reason_phrase(unsigned status) {
  auto text = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  if (text.empty() || text.front() == '<') return "Unknown";
  return std::string(text);
}

std::string hex(std::uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(n));
  return buf;
}

Error errno_error(const char* what) {
  return make_error(std::string(what) + ": " + std::strerror(errno));
}

// Sends every byte of the buffers; never raises SIGPIPE.
Status send_all(int fd, iovec* iov, int count, bool more = false) {
  while (count > 0) {
    if (iov->iov_len == 0) {
      ++iov;
      --count;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("send");
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return Status::success();
}

Status send_all(int fd, std::string_view data, bool more = false) {
  iovec iov{const_cast<char*>(data.data()), data.size()};
  return send_all(fd, &iov, 1, more);
}

// Copies `length` bytes from the file's current offset to the socket. An error when the file ends
// early or the socket fails.
Status send_file_range(int sock, int fd, std::uint64_t length, bool& use_sendfile) {
  while (length > 0) {
    if (use_sendfile) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
      ssize_t n = ::sendfile(sock, fd, nullptr, want);
      if (n > 0) {
        length -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return make_error("file ended before its length");
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENOSYS) {
        use_sendfile = false;  // not a regular file or not supported: copy by hand
        continue;
      }
      return errno_error("sendfile");
    }
    char buf[64 * 1024];
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buf));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("read");
    }
    if (n == 0) return make_error("file ended before its length");
    if (auto st = send_all(sock, std::string_view(buf, static_cast<std::size_t>(n))); !st)
      return st;
    length -= static_cast<std::uint64_t>(n);
  }
  return Status::success();
}

struct Framing {
  bool chunked = false;
  std::optional<std::uint64_t> length;
  bool keep_alive = false;
  bool http11 = true;
};

std::string make_head(unsigned status, const std::vector<Header>& headers, const Framing& f,
                      bool skip_content_type = false) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") ||
        iequals(name, "Date") || iequals(name, "Connection") ||
        (skip_content_type && iequals(name, "Content-Type"))) {
      continue;
    }
    head += header_safe(name) + ": " + header_safe(value) + "\r\n";
  }
  head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
  if (f.length) head += "Content-Length: " + std::to_string(*f.length) + "\r\n";
  if (f.chunked) head += "Transfer-Encoding: chunked\r\n";
  if (!f.keep_alive && f.http11) head += "Connection: close\r\n";
  if (f.keep_alive && !f.http11) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

// Writes a streamed body, sending the response head just before the first piece.
class StreamSink : public BodySink {
 public:
  StreamSink(int fd, std::string head, bool chunked)
      : fd_(fd), head_(std::move(head)), chunked_(chunked) {}

  Status write(const void* data, std::size_t size) override {
    if (failed_) return make_error("connection failed");
    if (size == 0) return Status::success();  // a zero-size chunk would end the body
    Status st = send_piece(static_cast<const char*>(data), size);
    if (!st) failed_ = true;
    return st;
  }

  Status finish() {
    if (failed_) return make_error("connection failed");
    std::string tail = chunked_ ? "0\r\n\r\n" : "";
    Status st = flush_head(tail.empty() ? false : true);
    if (st && !tail.empty()) st = send_all(fd_, tail);
    return st;
  }

  bool head_sent() const { return head_sent_; }

 private:
  Status flush_head(bool more) {
    if (head_sent_) return Status::success();
    head_sent_ = true;
    return send_all(fd_, head_, more);
  }

  Status send_piece(const char* data, std::size_t size) {
    if (auto st = flush_head(true); !st) return st;
    if (!chunked_) return send_all(fd_, std::string_view(data, size));
    std::string prefix = hex(size) + "\r\n";
    iovec iov[3] = {{prefix.data(), prefix.size()},
                    {const_cast<char*>(data), size},
                    {const_cast<char*>("\r\n"), 2}};
    return send_all(fd_, iov, 3);
  }

  int fd_;
  std::string head_;
  bool chunked_;
  bool head_sent_ = false;
  bool failed_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Response

Response::Response(Response&& other) noexcept {
  *this = std::move(other);
}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (file_.fd >= 0) ::close(file_.fd);
    status_ = other.status_;
    headers_ = std::move(other.headers_);
    kind_ = other.kind_;
    body_ = std::move(other.body_);
    file_ = other.file_;
    other.file_.fd = -1;
    producer_ = std::move(other.producer_);
    chunked_threshold_ = other.chunked_threshold_;
  }
  return *this;
}

Response::~Response() {
  if (file_.fd >= 0) ::close(file_.fd);
}

Response Response::text(unsigned status, std::string body, std::string content_type) {
  return bytes(status, std::move(body), std::move(content_type));
}

Response Response::bytes(unsigned status, std::string body, std::string content_type) {
  Response r;
  r.status_ = status;
  r.kind_ = Kind::Bytes;
  r.body_ = std::move(body);
  r.set_header("Content-Type", std::move(content_type));
  return r;
}

Response Response::empty(unsigned status) {
  Response r;
  r.status_ = status;
  r.kind_ = Kind::Empty;
  return r;
}

Response Response::file(unsigned status, int fd, std::uint64_t length, std::string content_type) {
  Response r;
  r.status_ = status;
  r.kind_ = Kind::File;
  r.file_.fd = fd;
  r.file_.length = length;
  r.set_header("Content-Type", std::move(content_type));
  return r;
}

Response Response::stream(unsigned status, StreamProducer producer, std::string content_type) {
  Response r;
  r.status_ = status;
  r.kind_ = Kind::Stream;
  r.producer_ = std::move(producer);
  r.set_header("Content-Type", std::move(content_type));
  return r;
}

Response& Response::set_header(std::string name, std::string value) {
  for (auto& h : headers_) {
    if (iequals(h.first, name)) {
      h.second = std::move(value);
      return *this;
    }
  }
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::add_header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::set_chunked_threshold(std::size_t threshold) {
  chunked_threshold_ = threshold;
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return find_header(headers_, name);
}

int Response::release_fd() {
  int fd = file_.fd;
  file_.fd = -1;
  return fd;
}

// ---------------------------------------------------------------------------------------------
// Server state shared by the listener, the connections and the workers

struct SharedState {
  asio::io_context io;
  std::mutex mutex;
  std::condition_variable queue_cv;
  std::deque<std::unique_ptr<Request>> queue;
  std::uint64_t wake_generation = 0;
  bool stopping = false;
  std::set<int> open_sockets;  // native handles of live connections, shut down on stop
  std::size_t live_connections = 0;
  std::condition_variable connections_cv;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<SharedState> state, tcp::socket socket)
      : state_(std::move(state)), socket_(std::move(socket)) {}

  void run();

  Result<std::size_t> read_body(Request& request, char* buffer, std::size_t size);
  Status respond(Request& request, Response response);

 private:
  enum class Outcome { KeepAlive, Close, Abort };

  bool serve_one();
  void answer_bad_request(unsigned status);
  void lingering_close();
  Status send_body(Response& response, bool chunked, bool& abort);
  Status send_stream(Response& response, std::string head, const Framing& framing, bool& abort);

  int fd() { return socket_.native_handle(); }

  std::shared_ptr<SharedState> state_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  bool continue_sent_ = false;
  bool expects_continue_ = false;

  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool request_done_ = false;
  Outcome outcome_ = Outcome::Close;
};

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
  return connection_->read_body(*this, buffer, size);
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
  while (serve_one()) {
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->open_sockets.erase(fd());
  }
  // The socket closes when the last holder (this thread or a request still held by a worker)
  // lets go of the connection.
}

bool Connection::serve_one() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // Uploads have no size limit. (An empty limit compares wrongly in this Beast version.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  continue_sent_ = false;

  boost::system::error_code ec;
  bhttp::read_header(socket_, buffer_, *parser_, ec);
  if (ec) {
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category()) {
      return false;  // closed, cut off or a socket error: nothing to answer
    }
    answer_bad_request(ec == bhttp::error::header_limit ? 431 : 400);
    return false;
  }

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
    outcome_ = Outcome::Close;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;  // the request goes away here and answers 500
    state_->queue.push_back(std::move(request));
  }
  state_->queue_cv.notify_one();

  Outcome outcome;
  {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return request_done_; });
    outcome = outcome_;
  }
  if (outcome == Outcome::KeepAlive) return true;
  if (outcome == Outcome::Close) {
    lingering_close();
  } else {
    socket_.shutdown(tcp::socket::shutdown_both, ec);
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

Result<std::size_t> Connection::read_body(Request&, char* buffer, std::size_t size) {
  if (!parser_ || parser_->is_done() || size == 0) return std::size_t{0};
  if (expects_continue_ && !continue_sent_) {
    continue_sent_ = true;
    if (auto st = send_all(fd(), "HTTP/1.1 100 Continue\r\n\r\n"); !st) return st.error();
  }
  while (!parser_->is_done()) {
    auto& body = parser_->get().body();
    body.data = buffer;
    body.size = size;
    boost::system::error_code ec;
    bhttp::read_some(socket_, buffer_, *parser_, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return make_error("reading the request body: " + ec.message());
    std::size_t got = size - parser_->get().body().size;
    if (got > 0) return got;
  }
  return std::size_t{0};
}

Status Connection::respond(Request& request, Response response) {
  const bool head_only = iequals(request.method(), "HEAD");
  Framing framing;
  framing.http11 = request.http_version() >= 11;
  framing.keep_alive = parser_ && parser_->keep_alive() && parser_->is_done();

  switch (response.kind()) {
    case Response::Kind::Empty: {
      unsigned s = response.status();
      if (!(s == 204 || s == 304 || (s >= 100 && s < 200))) framing.length = 0;
      break;
    }
    case Response::Kind::Bytes:
      if (framing.http11 && response.body_text().size() >= response.chunked_threshold()) {
        framing.chunked = true;
      } else {
        framing.length = response.body_text().size();
      }
      break;
    case Response::Kind::File:
      if (framing.http11 && response.file_body().length >= response.chunked_threshold()) {
        framing.chunked = true;
      } else {
        framing.length = response.file_body().length;
      }
      break;
    case Response::Kind::Stream:
      if (framing.http11) {
        framing.chunked = true;
      } else {
        framing.keep_alive = false;  // the end of the body is the end of the connection
      }
      break;
  }
  std::string head = make_head(response.status(), response.headers(), framing);

  bool abort = false;
  Status result;
  if (head_only || response.kind() == Response::Kind::Empty) {
    result = send_all(fd(), head);
  } else if (response.kind() == Response::Kind::Stream) {
    result = send_stream(response, std::move(head), framing, abort);
  } else {
    // The head is held back briefly so that it can share a packet with the body.
    result = send_all(fd(), head, true);
    if (result) result = send_body(response, framing.chunked, abort);
  }
  if (!result) abort = true;

  {
    std::lock_guard lock(mutex_);
    request_done_ = true;
    outcome_ = abort ? Outcome::Abort : framing.keep_alive ? Outcome::KeepAlive : Outcome::Close;
  }
  done_cv_.notify_all();
  return result;
}

Status Connection::send_body(Response& response, bool chunked, bool& abort) {
  switch (response.kind()) {
    case Response::Kind::Empty:
      return Status::success();
    case Response::Kind::Bytes: {
      const std::string& body = response.body_text();
      if (!chunked) return send_all(fd(), body);
      for (std::size_t pos = 0; pos < body.size(); pos += kChunkPiece) {
        std::size_t n = std::min(kChunkPiece, body.size() - pos);
        std::string prefix = hex(n) + "\r\n";
        iovec iov[3] = {{prefix.data(), prefix.size()},
                        {const_cast<char*>(body.data() + pos), n},
                        {const_cast<char*>("\r\n"), 2}};
        if (auto st = send_all(fd(), iov, 3); !st) return st;
      }
      return send_all(fd(), "0\r\n\r\n");
    }
    case Response::Kind::File: {
      int file = response.file_body().fd;
      std::uint64_t left = response.file_body().length;
      bool use_sendfile = true;
      if (!chunked) {
        Status st = send_file_range(fd(), file, left, use_sendfile);
        if (!st) abort = true;
        return st;
      }
      while (left > 0) {
        std::uint64_t n = std::min<std::uint64_t>(left, kFileChunkPiece);
        if (auto st = send_all(fd(), hex(n) + "\r\n", true); !st) return st;
        if (auto st = send_file_range(fd(), file, n, use_sendfile); !st) {
          abort = true;
          return st;
        }
        if (auto st = send_all(fd(), "\r\n", true); !st) return st;
        left -= n;
      }
      return send_all(fd(), "0\r\n\r\n");
    }
    case Response::Kind::Stream:
      break;
  }
  return make_error("stream bodies are sent by send_stream");
}

Status Connection::send_stream(Response& response, std::string head, const Framing& framing,
                               bool& abort) {
  StreamSink sink(fd(), std::move(head), framing.chunked);
  Status produced;
  try {
    produced = response.producer() ? response.producer()(sink) : Status::success();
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
  (void)send_all(fd(), make_head(500, response.headers(), failed, true));
  return produced;
}

// ---------------------------------------------------------------------------------------------
// Server

struct Server::Impl {
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread accept_thread;
  std::uint16_t port = 0;

  void accept_loop();
};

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
    auto connection = std::make_shared<Connection>(state, std::move(socket));
    {
      std::lock_guard lock(state->mutex);
      ++state->live_connections;
    }
    auto shared = state;
    Status started = start_detached_thread(kConnectionStack, [connection, shared]() mutable {
      connection->run();
      connection.reset();
      {
        std::lock_guard lock(shared->mutex);
        --shared->live_connections;
      }
      shared->connections_cv.notify_all();
    });
    if (!started) {
      std::lock_guard lock(state->mutex);
      --state->live_connections;
    }
  }
}

Result<std::unique_ptr<Server>> Server::bind(const std::string& address, std::uint16_t port) {
  // Writing to a socket whose peer has gone must give an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  boost::system::error_code ec;
  auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) return make_error("invalid listen address " + address + ": " + ec.message());
  auto impl = std::make_unique<Impl>();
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
