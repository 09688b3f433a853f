// The runner's HTTP/1.1 facility on Boost.Beast. One thread of its own accepts connections and
// reads request heads without blocking, and puts each complete request into one queue; any number
// of worker threads take requests with `receive`, read the body as a stream and answer once with
// `respond`. A small answer in memory is written by the worker at once; files, streams, request
// bodies and answers a slow client does not take at once are handled on connection threads. A
// request that is dropped without an answer gets 500 with an empty body. Time limits and a
// connection cap (`ConnectionLimits`) keep clients that stop reading, idle or dribble their head
// from holding the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/limits.h"
#include "http/response.h"
#include "result.h"

namespace lumo::http {

class Connection;
class Request;

using BodyHandler = std::function<void(Request&)>;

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

  // Answers the request: a small answer in memory goes out at once when the socket takes it,
  // anything else is sent on a connection thread; never waits for the client, so a slow client
  // never holds the caller. A second call is an error. How the sending ended is told to the
  // response's `on_sent` callback (on the caller's thread or the connection thread).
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
  // name lookup. Starts accepting at once on the server's own thread.
  static Result<std::unique_ptr<Server>> bind(const std::string& address, std::uint16_t port);
  static Result<std::unique_ptr<Server>> bind(const std::string& address, std::uint16_t port,
                                              const ConnectionLimits& limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;  // the bound port (useful after binding port 0)

  // From now on a request with a body is answered by `handler` on its connection's own thread,
  // which reads the body anyway, so a slow upload never holds a worker that short requests need.
  // Bodiless requests still go to `receive`.
  void handle_bodies_on_connections(BodyHandler handler);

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
