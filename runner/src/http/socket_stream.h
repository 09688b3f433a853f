// A blocking socket read as Beast's synchronous stream, with time limits: an optional deadline for
// the whole read, a limit on each wait for more bytes and a minimum rate. Internal to the HTTP
// facility.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <optional>

namespace lumo::http {

class SocketStream {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SocketStream(int fd) : fd_(fd) {}

  // Every read must end by `deadline` (none: no deadline), and waits for one piece at most
  // `per_read`.
  // Clears the body rate.
  void set_limits(std::optional<Clock::time_point> deadline, std::chrono::milliseconds per_read) {
    deadline_ = deadline;
    per_read_ = per_read;
    rate_.reset();
    too_slow_ = false;
  }

  // From now on, each `window` spent waiting for bytes must bring at least `min_bytes`, or reads
  // fail with a timeout and too_slow() turns true. Only time spent waiting counts, so a reader
  // that is slow itself never makes its client look slow.
  void set_min_rate(std::size_t min_bytes, std::chrono::milliseconds window) {
    rate_ = Rate{min_bytes, window};
  }
  bool too_slow() const { return too_slow_; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    iovec iov[8];
    int count = 0;
    std::size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < 8; ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      iov[count++] = iovec{b.data(), b.size()};
      total += b.size();
    }
    ec = {};
    if (total == 0) return 0;
    for (;;) {
      std::chrono::milliseconds limit = per_read_;
      if (deadline_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
        limit = std::min(limit, std::max(left, std::chrono::milliseconds(0)));
      }
      bool rate_bound = false;
      if (rate_) {
        if (rate_->waited >= rate_->window) {
          if (rate_->received < rate_->min_bytes) {
            too_slow_ = true;
            ec = boost::asio::error::timed_out;
            return 0;
          }
          rate_->waited = {};
          rate_->received = 0;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(rate_->window - rate_->waited);
        if (left < limit) {
          limit = std::max(left, std::chrono::milliseconds(1));
          rate_bound = true;
        }
      }
      // Bytes already there are taken without waiting (a request usually arrives with its
      // connection); only an empty socket is waited on.
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
      const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
      if (n > 0) {
        if (rate_) rate_->received += static_cast<std::size_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = boost::system::error_code(errno, boost::system::system_category());
        return 0;
      }
      const auto began = Clock::now();
      const int ready = wait(limit);
      if (rate_) rate_->waited += Clock::now() - began;
      if (ready == 0 && rate_bound) continue;  // the window's end decides
      if (ready == 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      if (ready < 0) {
        ec = boost::system::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // 1 when readable, 0 on a timeout, -1 on an error (errno set).
  int wait(std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      const long long ms = std::clamp<long long>(left.count(), 0, 1'000'000'000);
      const int rc = ::poll(&p, 1, static_cast<int>(ms));
      if (rc < 0 && errno == EINTR) continue;
      return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
    }
  }

  struct Rate {
    std::size_t min_bytes;
    std::chrono::milliseconds window;
    Clock::duration waited{};
    std::size_t received = 0;
  };

  int fd_;
  std::optional<Rate> rate_;
  bool too_slow_ = false;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds per_read_{60'000};
};

}  // namespace lumo::http
