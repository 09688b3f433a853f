// A tiny HTTP client over a raw loopback socket for the runner's tests: it sends exactly the bytes
// a test gives (well-formed or not) and reads back what the server wrote.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::test {

class RawConnection {
 public:
  // `receive_buffer` > 0 shrinks the receive window to about that many bytes, set before
  // connecting because the window is agreed on while connecting. `source` (a loopback address
  // such as "127.0.0.2") makes the connection come from that address, as another client's would.
  explicit RawConnection(int port, int receive_buffer = 0, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      (void)::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends what fits without waiting.
  void send_some(std::string_view bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void close_write() { ::shutdown(fd_, SHUT_WR); }

  // True once the server ended the connection: everything it sent is read away and the end (or a
  // reset) follows.
  bool closed_by_server() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
  }

  // Waits up to `limit_ms` for the server to end the connection, reading away what it sent.
  bool wait_closed_by_server(int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 100) {
      if (closed_by_server()) return true;
      pollfd p{fd_, POLLIN, 0};
      (void)::poll(&p, 1, 100);
    }
    return closed_by_server();
  }

  // Reads until the server closes (or nothing arrives for `idle_ms`).
  std::string read_all(int idle_ms = 60000) {
    std::string out;
    while (read_some(out, idle_ms)) {
    }
    return out;
  }

  // Reads until `out` holds `needle` or the connection ends.
  bool read_until(std::string& out, std::string_view needle, int idle_ms = 60000) {
    while (out.find(needle) == std::string::npos) {
      if (!read_some(out, idle_ms)) return out.find(needle) != std::string::npos;
    }
    return true;
  }

  // Reads one response with a body framed by Content-Length or chunked encoding.
  std::string read_response(int idle_ms = 60000);

  // One read; false at the end of the connection, on an error or when nothing came in time.
  bool read_some(std::string& out, int idle_ms = 60000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, idle_ms) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
};

struct ParsedResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                            // de-chunked
  bool complete = false;                       // the framing said where the body ends and it did
  std::size_t consumed = 0;                    // bytes of the input this response used

  std::optional<std::string> header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

inline std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses one response from the front of `text`. `head_only`: the request was HEAD (no body).
inline ParsedResponse parse_response(std::string_view text, bool head_only = false) {
  ParsedResponse r;
  auto end = text.find("\r\n\r\n");
  if (end == std::string_view::npos || text.substr(0, 9).substr(0, 5) != "HTTP/") return r;
  std::string_view head = text.substr(0, end);
  auto line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  if (status_line.size() >= 12) r.status = std::stoi(std::string(status_line.substr(9, 3)));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto next = head.find("\r\n", pos);
    std::string_view line =
        head.substr(pos, next == std::string_view::npos ? head.size() - pos : next - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string value(line.substr(colon + 1));
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers[lower_ascii(std::string(line.substr(0, colon)))] = value;
    }
    if (next == std::string_view::npos) break;
    pos = next + 2;
  }
  std::size_t body_start = end + 4;
  std::string_view rest = text.substr(body_start);
  bool no_body = head_only || r.status == 204 || r.status == 304 || r.status / 100 == 1;
  if (no_body) {
    r.complete = true;
    r.consumed = body_start;
    return r;
  }
  if (auto te = r.header("transfer-encoding"); te && lower_ascii(*te) == "chunked") {
    std::size_t p = 0;
    for (;;) {
      auto crlf = rest.find("\r\n", p);
      if (crlf == std::string_view::npos) return r;
      std::size_t size = std::stoul(std::string(rest.substr(p, crlf - p)), nullptr, 16);
      p = crlf + 2;
      if (size == 0) {
        if (rest.substr(p, 2) != "\r\n") return r;
        r.complete = true;
        r.consumed = body_start + p + 2;
        return r;
      }
      if (rest.size() < p + size + 2) return r;
      r.body.append(rest.substr(p, size));
      p += size + 2;
    }
  }
  if (auto cl = r.header("content-length")) {
    std::size_t n = std::stoul(*cl);
    r.body = std::string(rest.substr(0, n));
    r.complete = rest.size() >= n;
    r.consumed = body_start + std::min(n, rest.size());
    return r;
  }
  r.body = std::string(rest);  // delimited by the end of the connection
  r.complete = true;
  r.consumed = text.size();
  return r;
}

inline std::string RawConnection::read_response(int idle_ms) {
  std::string out;
  for (;;) {
    auto parsed = parse_response(out);
    if (parsed.status != 0 && parsed.complete && parsed.consumed > 0 &&
        (parsed.header("content-length") || parsed.header("transfer-encoding") ||
         parsed.status == 204)) {
      return out;
    }
    if (!read_some(out, idle_ms)) return out;
  }
}

}  // namespace lumo::test
