// One client connection. While it waits for a request head it belongs to the event loop, which
// reads the head without blocking; a request without a body then goes to the workers' queue and
// the worker that answers it writes a small answer itself. Bodies of requests, files, streams and
// answers the socket does not take at once are handled on a connection thread with blocking calls
// under time limits, so a slow client holds only that thread. Afterwards the connection goes back
// to the loop. Internal to the HTTP facility.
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

class ConnectionThreads;
class EventLoop;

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
  // The server's loop and connection threads; set before the first connection and valid as long
  // as any connection lives.
  EventLoop* loop = nullptr;
  ConnectionThreads* threads = nullptr;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // The connection must have been counted in (live, open and waiting) by the listener.
  Connection(std::shared_ptr<SharedState> state, UniqueFd socket, std::uint32_t client);
  ~Connection();  // counts the connection out and closes its socket
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // What the event loop does with the connection after a step.
  enum class Step {
    wait,         // wait until the socket is readable again (or the deadline)
    handed_over,  // a complete request went to a worker or a thread; the loop lets go
    ended,        // the connection is over; the loop lets go
  };

  // The loop's side: reads what the socket holds without waiting, and on a complete head hands
  // the request on. A closing connection drops what the client still sends. `scratch` is room
  // for bytes that are dropped.
  Step step(char* scratch, std::size_t scratch_size);
  // When the loop gives up on the connection, unless it becomes readable before.
  Clock::time_point deadline() const;
  // Bytes of the next request are already read (pipelined): no need to wait for the socket.
  bool has_buffered_head() const { return phase_ == Phase::head && buffer_.size() > 0; }
  bool closing() const { return phase_ == Phase::lingering; }
  // Registered with the loop's epoll set (armed or not); kept by whoever holds the connection.
  bool registered = false;

  int fd() const { return socket_.get(); }

  Result<std::size_t> read_body(char* buffer, std::size_t size);
  // Takes the worker's answer: a small one in memory is written at once; anything else (or what
  // the socket did not take) goes to a connection thread. Never blocks on the client.
  Status respond(const Request& request, Response response);

 private:
  enum class Outcome { KeepAlive, Close, Abort };
  enum class Phase { head, lingering };

  Step read_head();
  Step head_complete();
  Step drain();
  void reject(unsigned status);
  // Starts the wait for the next request head (a kept-alive connection) or a lingering close.
  void wait_for_head();
  void start_closing();
  // What follows an answer: back to the loop, a lingering close, or the end with a reset.
  void finish(Outcome outcome);

  // On a connection thread: the request with a body (read by the body handler or a worker), then
  // its answer.
  void serve_on_thread(std::unique_ptr<Request> request);
  // Routes the request: on this thread when there is a body handler, else through the workers'
  // queue. False when the server is stopping.
  bool dispatch(std::unique_ptr<Request> request);
  // Writes an answer whose bytes are all in memory without waiting; what the socket does not take
  // goes on a connection thread.
  void answer_now(Response response);
  void answer_on_thread(Response response);
  // Sends the handed-over answer; the outcome for the connection.
  Outcome send_answer(Response& response);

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
  Framing answer_framing() const;

  std::shared_ptr<SharedState> state_;
  UniqueFd socket_;
  SocketStream stream_;
  std::uint32_t client_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
  bool continue_sent_ = false;
  bool expects_continue_ = false;

  // Times the loop keeps, set by whoever hands the connection to it.
  Phase phase_ = Phase::head;
  Clock::time_point waiting_since_;              // idle since (no byte of the head yet)
  std::optional<Clock::time_point> head_start_;  // the head's time limit runs from here
  Clock::time_point last_read_;                  // the last bytes of the head came then
  bool head_bytes_ = false;                      // bytes of the head came
  Clock::time_point closing_until_;
  std::size_t dropped_ = 0;

  // The answer's way back: at once on the worker (a request without a body) or through the
  // connection thread that waits for it.
  bool answer_now_ = false;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool request_done_ = false;
  std::optional<Response> answer_;
  bool head_only_ = false;
  unsigned answer_version_ = 11;
};

}  // namespace lumo::http
