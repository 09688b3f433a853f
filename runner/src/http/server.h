// The runner's HTTP/1.1 facility on Boost.Beast. Connection threads of its own accept and parse
// requests and put each complete request head into one queue; any number of worker threads take
// requests with `receive`, read the body as a stream and answer once with `respond`. A request that
// is dropped without an answer gets 500 with an empty body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace lumo::http {

using Header = std::pair<std::string, std::string>;

inline constexpr std::size_t kDefaultChunkedThreshold = 32768;

// Receives the pieces of a streamed body. `write` sends one chunk (or a part of the known length);
// it fails when the client went away.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status write(const void* data, std::size_t size) = 0;
};

// A body produced while it is sent. Returning an error after some data went out aborts the
// connection, so the client never takes a truncated body for a complete one.
using StreamProducer = std::function<Status(BodySink&)>;

// An open file sent from its current offset: `length` bytes (the caller takes it from fstat).
struct FileBody {
  int fd = -1;  // owned by the response; closed after sending
  std::uint64_t length = 0;
};

class Response {
 public:
  Response() = default;
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  static Response text(unsigned status, std::string body,
                       std::string content_type = "text/plain; charset=UTF-8");
  static Response bytes(unsigned status, std::string body, std::string content_type);
  static Response empty(unsigned status);
  // Takes ownership of fd.
  static Response file(unsigned status, int fd, std::uint64_t length, std::string content_type);
  // A body of unknown length, always sent with chunked transfer encoding to HTTP/1.1 clients (and
  // until the connection closes for HTTP/1.0 clients).
  static Response stream(unsigned status, StreamProducer producer, std::string content_type);

  Response& set_header(std::string name, std::string value);  // replaces a header of that name
  Response& add_header(std::string name, std::string value);
  // Bodies of this size or more go out chunked to HTTP/1.1 clients; smaller ones carry
  // Content-Length.
  Response& set_chunked_threshold(std::size_t threshold);

  unsigned status() const { return status_; }
  const std::vector<Header>& headers() const { return headers_; }
  std::optional<std::string_view> header(std::string_view name) const;  // case-insensitive
  const std::string& body_text() const { return body_; }                // text and bytes bodies
  std::size_t chunked_threshold() const { return chunked_threshold_; }

  enum class Kind { Empty, Bytes, File, Stream };
  Kind kind() const { return kind_; }
  const FileBody& file_body() const { return file_; }
  StreamProducer& producer() { return producer_; }
  int release_fd();

 private:
  unsigned status_ = 200;
  std::vector<Header> headers_;
  Kind kind_ = Kind::Empty;
  std::string body_;
  FileBody file_;
  StreamProducer producer_;
  std::size_t chunked_threshold_ = kDefaultChunkedThreshold;
};

class Connection;

class Request {
 public:
  ~Request();  // answers 500 with an empty body when `respond` was never called
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }  // path and query exactly as sent
  const std::vector<Header>& headers() const { return headers_; }
  std::optional<std::string_view> header(std::string_view name) const;  // case-insensitive
  std::optional<std::uint64_t> content_length() const;
  unsigned http_version() const { return version_; }  // 10 or 11

  // Reads the next piece of the body into `buffer`; 0 at the end of the body. Chunked request
  // bodies are decoded. The body is never held in memory as a whole.
  Result<std::size_t> read_body(char* buffer, std::size_t size);

  // Sends the answer. A second call is an error. Fails when the client went away.
  Status respond(Response response);
  bool responded() const { return responded_; }

 private:
  friend class Connection;
  Request() = default;
  std::shared_ptr<Connection> connection_;
  std::string method_;
  std::string url_;
  std::vector<Header> headers_;
  unsigned version_ = 11;
  bool responded_ = false;
};

class Server {
 public:
  // Binds a TCP listener (address reuse on, backlog 128) on address:port; IPv4 literal only, no
  // name lookup. Starts accepting at once on the server's own threads.
  static Result<std::unique_ptr<Server>> bind(const std::string& address, std::uint16_t port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;  // the bound port (useful after binding port 0)

  // Blocks until a complete request head is there. An error when `unblock` woke the caller.
  Result<std::unique_ptr<Request>> receive();
  // Wakes every thread waiting in `receive` once.
  void unblock();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumo::http
