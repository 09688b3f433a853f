/*
 * Builds the bytes of HTTP/1.x responses and puts them on a socket. response_head joins the status
 * line with its reason_phrase, the caller's headers (line breaks removed, framing-owned ones
 * dropped), then Date from http_date and the headers the Framing calls for. Body bytes go out
 * through send_buffers, which both send_all and send_without_waiting use and which advances the
 * caller's iovec array in place. send_chunk wraps data in chunk framing, and send_file_range
 * streams a file with sendfile or falls back to read plus send_all.
 */
#include "http/wire.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <ostream>  // Beast's status texts need it first

#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <cstdio>

#include "posix/errno_text.h"

namespace lumo::http {
namespace {

namespace bhttp = boost::beast::http;

// Header texts go out as they are, so line breaks (which would let a value start a new header or
// end the head) are left out.
std::string header_safe(std::string_view text) {
  // Every byte but CR, LF and NUL is kept, so "a\r\nX: y" becomes "aX: y".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string http_date(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  // The modulo keeps each table index in range whatever gmtime_r left in tm; tm_year counts from
  // 1900 and tm_mon from 0, hence the +1900 and the zero-based month table.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string reason_phrase(unsigned status) {
  auto text = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  // A text starting with '<' is Beast's placeholder for a code it does not know; it and an empty
  // text both become "Unknown".
  if (text.empty() || text.front() == '<') return "Unknown";
  return std::string(text);
}

std::string response_head(unsigned status, const std::vector<Header>& headers,
                          const Framing& framing, bool skip_content_type) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (const auto& [name, value] : headers) {
    // These headers are written below from the framing alone, so a caller's copy is dropped to
    // keep each one once; names match in any case.
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") ||
        iequals(name, "Date") || iequals(name, "Connection") ||
        (skip_content_type && iequals(name, "Content-Type"))) {
      continue;
    }
    head += header_safe(name) + ": " + header_safe(value) + "\r\n";
  }
  head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
  if (framing.length) head += "Content-Length: " + std::to_string(*framing.length) + "\r\n";
  if (framing.chunked) head += "Transfer-Encoding: chunked\r\n";
  // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it by default, so Connection
  // is sent only when keep_alive differs from the version's default.
  if (!framing.keep_alive && framing.http11) head += "Connection: close\r\n";
  if (framing.keep_alive && !framing.http11) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

namespace {

// Sends the buffers with `flags` until all went out or a send fails; `sent` counts the bytes. The
// send's errno, or 0 when everything went out.
int send_buffers(int fd, iovec* iov, int count, int flags, std::size_t& sent) {
  while (count > 0) {
    // Leading empty buffers are stepped over, so when only empty ones remain the loop ends without
    // another send.
    if (iov->iov_len == 0) {
      ++iov;
      --count;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | flags);
    if (n < 0) {
      // An interrupted send is simply repeated with the same buffers.
      if (errno == EINTR) continue;
      return errno;
    }
    auto left = static_cast<std::size_t>(n);
    sent += left;
    // Buffers sent whole are passed, and the partly sent one has its base and length moved.
    // Example: lengths 10 and 20 with 15 bytes sent: the first is passed, left is 5, and the
    // second now starts 5 bytes in with 15 left.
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
  return 0;
}

}  // namespace

Status send_all(int fd, iovec* iov, int count, bool more) {
  std::size_t sent = 0;
  // MSG_MORE tells the kernel more data follows, so it may hold a short last packet back.
  const int err = send_buffers(fd, iov, count, more ? MSG_MORE : 0, sent);
  if (err != 0) return os_error("send", err);
  return Status::success();
}

Result<std::size_t> send_without_waiting(int fd, iovec* iov, int count) {
  std::size_t sent = 0;
  const int err = send_buffers(fd, iov, count, MSG_DONTWAIT, sent);
  // A full socket is not an error here: the count sent so far is returned, and the iovecs already
  // point past those bytes for a later call.
  if (err != 0 && err != EAGAIN && err != EWOULDBLOCK) return os_error("send", err);
  return sent;
}

Status send_all(int fd, std::string_view data, bool more) {
  iovec iov{const_cast<char*>(data.data()), data.size()};
  return send_all(fd, &iov, 1, more);
}

std::string chunk_size_line(std::uint64_t size) {
  char buf[32];
  // Lowercase hex with no leading zeros: 300 bytes gives "12c\r\n".
  std::snprintf(buf, sizeof buf, "%llx\r\n", static_cast<unsigned long long>(size));
  return buf;
}

Status send_chunk(int fd, std::string_view data) {
  if (data.empty()) return Status::success();
  std::string prefix = chunk_size_line(data.size());
  // Size line, data and CRLF go out through one gathered send_all.
  iovec iov[3] = {{prefix.data(), prefix.size()},
                  {const_cast<char*>(data.data()), data.size()},
                  {const_cast<char*>("\r\n"), 2}};
  return send_all(fd, iov, 3);
}

Status send_file_range(int sock, int fd, std::uint64_t length, bool& use_sendfile) {
  while (length > 0) {
    if (use_sendfile) {
      // Each sendfile asks for at most 1 GiB (1u << 30), however large length is.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
      // A null offset makes sendfile read from and advance the file's own offset, so a switch to
      // read() below continues where sendfile stopped.
      ssize_t n = ::sendfile(sock, fd, nullptr, want);
      if (n > 0) {
        length -= static_cast<std::uint64_t>(n);
        continue;
      }
      // Zero bytes means the file ran out while length was still above zero.
      if (n == 0) return make_error("file ended before its length");
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENOSYS) {
        use_sendfile = false;  // not a regular file or not supported: copy by hand
        continue;
      }
      return os_error("sendfile", errno);
    }
    // The copy path reads at most 64 KiB into a stack buffer and sends each read in full before
    // reading again.
    char buf[64 * 1024];
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buf));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("read", errno);
    }
    if (n == 0) return make_error("file ended before its length");
    if (auto st = send_all(sock, std::string_view(buf, static_cast<std::size_t>(n))); !st)
      return st;
    length -= static_cast<std::uint64_t>(n);
  }
  return Status::success();
}

}  // namespace lumo::http
