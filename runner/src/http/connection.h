// One client connection on a thread of its own: reads request heads under time limits, queues the
// requests for the workers and sends the answers they hand back, so a slow client holds only its
// own thread. Internal to the HTTP facility.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "http/limits.h"
#include "http/server.h"
#include "http/socket_stream.h"
#include "http/wire.h"
#include "unique_fd.h"

namespace lumo::http {

// Shared by the listener, the connections and the workers.
struct SharedState {
  explicit SharedState(ConnectionLimits l) : limits(l) {}

  const ConnectionLimits limits;
  boost::asio::io_context io;
  std::mutex mutex;
  std::condition_variable queue_cv;
  std::deque<std::unique_ptr<Request>> queue;
  std::uint64_t wake_generation = 0;
  bool stopping = false;
  std::set<int> open_sockets;  // native handles of live connections, shut down on stop
  // Live connections that have not sent a complete request head yet (new, kept-alive and idle,
  // or dribbling one), with the time they began to wait for it: the first to close when a
  // connection cap is reached.
  struct Waiting {
    std::chrono::steady_clock::time_point since;
    std::uint32_t client;  // IPv4 address of the peer
  };
  std::map<int, Waiting> waiting_sockets;
  std::map<std::uint32_t, std::size_t> client_connections;  // live connections per address
  std::size_t live_connections = 0;
  std::condition_variable connections_cv;
  // Runs a request with a body on its connection's own thread; none: every request is queued.
  std::shared_ptr<const BodyHandler> body_handler;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<SharedState> state, UniqueFd socket, std::uint32_t client)
      : state_(std::move(state)),
        socket_(std::move(socket)),
        stream_(socket_.get()),
        client_(client) {}

  // Serves requests until the connection ends.
  void run();

  Result<std::size_t> read_body(char* buffer, std::size_t size);
  // Hands the answer over to the connection's thread, which sends it; returns at once.
  Status respond(const Request& request, Response response);

 private:
  enum class Outcome { KeepAlive, Close, Abort };

  bool serve_one();
  bool wait_for_request();
  void set_waiting(bool waiting);
  // Routes the request: on this thread when it has a body, else through the workers' queue.
  // False when the server is stopping.
  bool dispatch(std::unique_ptr<Request> request, bool has_body);
  // Sends the handed-over answer; the outcome for the connection.
  Outcome send_answer(Response& response);
  void answer_bad_request(unsigned status);
  void lingering_close();

  // One overload per body kind: frames the answer, sends it, and sets `abort` when the client must
  // not take what it got for a complete body.
  Status send_reply(Response& response, EmptyBody& body, Framing& framing, bool head_only,
                    bool& abort);
  Status send_reply(Response& response, BytesBody& body, Framing& framing, bool head_only,
                    bool& abort);
  Status send_reply(Response& response, FileBody& body, Framing& framing, bool head_only,
                    bool& abort);
  Status send_reply(Response& response, StreamBody& body, Framing& framing, bool head_only,
                    bool& abort);

  int fd() { return socket_.get(); }

  std::shared_ptr<SharedState> state_;
  UniqueFd socket_;
  SocketStream stream_;
  std::uint32_t client_;
  boost::beast::flat_buffer buffer_;
  bool first_request_ = true;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
  bool continue_sent_ = false;
  bool expects_continue_ = false;

  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool request_done_ = false;
  std::optional<Response> answer_;
  bool head_only_ = false;
  unsigned answer_version_ = 11;
};

}  // namespace lumo::http
