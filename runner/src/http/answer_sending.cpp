// Sending a handed-over answer on the connection's thread: framing for each body kind, the
// response head, then the body (bytes, a file through sendfile, or a stream as it is produced).
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "http/connection.h"

namespace lumo::http {
namespace {

constexpr std::size_t kChunkPiece = 64 * 1024;
constexpr std::size_t kFileChunkPiece = 1024 * 1024;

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

}  // namespace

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
