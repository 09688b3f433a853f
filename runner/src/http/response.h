// What a route answers: a status, headers and one body (nothing, bytes, an open file or a stream
// produced while it is sent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result.h"
#include "unique_fd.h"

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

struct EmptyBody {};
struct BytesBody {
  std::string data;
};
// An open file sent from its current offset: `length` bytes (the caller takes it from fstat).
struct FileBody {
  UniqueFd fd;
  std::uint64_t length = 0;
};
// A body produced while it is sent. Of unknown length it goes out chunked to HTTP/1.1 clients and
// until the connection closes to HTTP/1.0 clients. Of a length known up front it is framed like
// bytes of that length (Content-Length, or chunked from the threshold on), and a producer that
// writes more or less than that aborts the connection.
struct StreamBody {
  StreamProducer producer;
  std::optional<std::uint64_t> length;
};
using Body = std::variant<EmptyBody, BytesBody, FileBody, StreamBody>;

class Response {
 public:
  static Response text(unsigned status, std::string body,
                       std::string content_type = "text/plain; charset=UTF-8");
  static Response bytes(unsigned status, std::string body, std::string content_type);
  static Response empty(unsigned status);
  static Response file(unsigned status, UniqueFd fd, std::uint64_t length,
                       std::string content_type);
  static Response stream(unsigned status, StreamProducer producer, std::string content_type,
                         std::optional<std::uint64_t> length = std::nullopt);

  Response& set_header(std::string name, std::string value);  // replaces a header of that name
  Response& add_header(std::string name, std::string value);
  // Bodies of this size or more go out chunked to HTTP/1.1 clients; smaller ones carry
  // Content-Length.
  Response& set_chunked_threshold(std::size_t threshold);
  // Called once the answer went out in full or failed (the client went away or stopped reading),
  // within `respond` or later on a connection thread. The body may be sent after `respond`
  // returned, so this is where a handler learns how it ended.
  Response& on_sent(std::function<void(const Status&)> callback);
  void notify_sent(const Status& result) {
    if (on_sent_) on_sent_(result);
  }

  unsigned status() const { return status_; }
  const std::vector<Header>& headers() const { return headers_; }
  std::optional<std::string_view> header(std::string_view name) const;  // case-insensitive
  std::size_t chunked_threshold() const { return chunked_threshold_; }
  Body& body() { return body_; }

 private:
  Response(unsigned status, Body body) : status_(status), body_(std::move(body)) {}

  unsigned status_ = 200;
  std::vector<Header> headers_;
  Body body_;
  std::size_t chunked_threshold_ = kDefaultChunkedThreshold;
  std::function<void(const Status&)> on_sent_;
};

// Field names and tokens compared in any letter case (Beast's rule).
bool iequals(std::string_view a, std::string_view b);

// The value of the first header called `name` in any letter case.
std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name);

}  // namespace lumo::http
