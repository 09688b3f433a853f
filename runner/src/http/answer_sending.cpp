// Sending an answer: at once from the worker when all of it is in memory and the socket takes it,
// else on a connection thread: framing for each body kind, the response head, then the body
// (bytes, a file through sendfile, or a stream as it is produced).
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "http/connection.h"
#include "http/connection_threads.h"

namespace lumo::http {
namespace {

constexpr std::size_t kChunkPiece = 64 * 1024;
constexpr std::size_t kFileChunkPiece = 1024 * 1024;
// Bodies up to this size are written by the worker itself when the socket takes them at once.
constexpr std::size_t kAnswerNowMost = 256 * 1024;

// Writes a streamed body, sending the response head just before the first piece. A body of a
// known length takes no byte beyond it.
class StreamSink : public BodySink {
 public:
  StreamSink(int fd, std::string head, bool chunked, std::optional<std::uint64_t> length)
      : fd_(fd), head_(std::move(head)), chunked_(chunked), length_(length) {}

  Status write(const void* data, std::size_t size) override {
    if (failed_) return make_error("connection failed");
    if (size == 0) return Status::success();  // a zero-size chunk would end the body
    if (length_ && size > *length_ - written_) {
      failed_ = true;
      return make_error("stream longer than its length");
    }
    written_ += size;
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

  // Fails when a known length was not met.
  Status check_length() const {
    if (length_ && written_ != *length_) return make_error("stream shorter than its length");
    return Status::success();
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
  std::optional<std::uint64_t> length_;
  std::uint64_t written_ = 0;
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

// An empty body has a zero length, except where the status allows no body at all.
void frame_empty(Framing& framing, unsigned status) {
  if (!(status == 204 || status == 304 || (status >= 100 && status < 200))) framing.length = 0;
}

// The whole answer when it is in memory and goes out in one piece: the head, then the body.
struct InMemoryAnswer {
  std::string head;
  std::string_view body;
};

std::optional<InMemoryAnswer> in_memory_answer(Response& response, Framing& framing,
                                               bool head_only) {
  if (std::holds_alternative<EmptyBody>(response.body())) {
    frame_empty(framing, response.status());
    return InMemoryAnswer{response_head(response.status(), response.headers(), framing), {}};
  }
  auto* bytes = std::get_if<BytesBody>(&response.body());
  if (bytes == nullptr) return std::nullopt;
  frame_known_length(framing, bytes->data.size(), response.chunked_threshold());
  if (framing.chunked && !head_only) return std::nullopt;
  InMemoryAnswer answer{response_head(response.status(), response.headers(), framing), {}};
  if (!head_only) answer.body = bytes->data;
  return answer;
}

}  // namespace

Framing Connection::answer_framing() const {
  Framing framing;
  framing.http11 = answer_version_ >= 11;
  framing.keep_alive = parser_ && parser_->keep_alive() && parser_->is_done();
  return framing;
}

void Connection::answer_now(Response response) {
  Framing framing = answer_framing();
  const auto answer = in_memory_answer(response, framing, head_only_);
  if (!answer || answer->body.size() > kAnswerNowMost) {
    answer_on_thread(std::move(response));
    return;
  }
  iovec iov[2] = {{const_cast<char*>(answer->head.data()), answer->head.size()},
                  {const_cast<char*>(answer->body.data()), answer->body.size()}};
  const auto sent = send_without_waiting(fd(), iov, 2);
  const Outcome done = framing.keep_alive ? Outcome::KeepAlive : Outcome::Close;
  if (!sent) {
    response.notify_sent(sent.error());
    finish(Outcome::Abort);
    return;
  }
  const std::size_t total = answer->head.size() + answer->body.size();
  if (*sent == total) {
    response.notify_sent(Status::success());
    finish(done);
    return;
  }
  // The client reads slowly: the rest goes out on a connection thread, under the stall limit.
  std::string rest = (answer->head + std::string(answer->body)).substr(*sent);
  auto held = std::make_shared<Response>(std::move(response));
  Status started =
      state_->threads->run([self = shared_from_this(), held, rest = std::move(rest), done] {
        const Status st = send_all(self->fd(), rest);
        held->notify_sent(st);
        self->finish(st ? done : Outcome::Abort);
      });
  if (!started) {
    held->notify_sent(started);
    finish(Outcome::Abort);
  }
}

void Connection::answer_on_thread(Response response) {
  auto held = std::make_shared<Response>(std::move(response));
  Status started = state_->threads->run(
      [self = shared_from_this(), held] { self->finish(self->send_answer(*held)); });
  if (!started) {
    held->notify_sent(started);
    finish(Outcome::Abort);
  }
}

Connection::Outcome Connection::send_answer(Response& response) {
  Framing framing = answer_framing();
  bool abort = false;
  Status result =
      std::visit([&](auto& body) { return send_reply(response, body, framing, head_only_, abort); },
                 response.body());
  if (!result) abort = true;
  response.notify_sent(result);
  return abort ? Outcome::Abort : framing.keep_alive ? Outcome::KeepAlive : Outcome::Close;
}

Status Connection::send_reply(Response& response, EmptyBody&, Framing& framing, bool, bool&) {
  frame_empty(framing, response.status());
  return send_all(fd(), response_head(response.status(), response.headers(), framing));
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
  if (body.length) {
    frame_known_length(framing, *body.length, response.chunked_threshold());
  } else if (framing.http11) {
    framing.chunked = true;
  } else {
    framing.keep_alive = false;  // the end of the body is the end of the connection
  }
  std::string head = response_head(response.status(), response.headers(), framing);
  if (head_only) return send_all(fd(), head);
  StreamSink sink(fd(), std::move(head), framing.chunked, body.length);
  Status produced;
  try {
    produced = body.producer ? body.producer(sink) : Status::success();
  } catch (const std::exception& e) {
    produced = make_error(std::string("stream producer failed: ") + e.what());
  }
  if (produced) produced = sink.check_length();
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
