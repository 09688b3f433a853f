// libFuzzer target: raw bytes sent to the runner's HTTP facility on a loopback port, as a client
// would send them, then the write side closed. Two workers take whatever requests the facility
// parses, read their bodies and answer. Finds crashes, sanitizer reports and hangs in the request
// head parsing and framing; the answer must always be a well-formed status line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "http/server.h"
#include "posix/write_all.h"
#include "unique_fd.h"
#include "web/query_map.h"

namespace {

// Stops the run with what went wrong, so a finding says which rule broke.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "request_head_fuzz: %s (errno %d: %s)\n", what, errno, std::strerror(errno));
  std::abort();
}

// Connects to the facility. The machine may run short of ephemeral ports for a moment when
// thousands of short connections were made in a few seconds: that is waited out, not reported.
lumo::UniqueFd connect_to(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0;; ++attempt) {
    lumo::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    require(sock.valid(), "socket");
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return sock;
    require(errno == EADDRNOTAVAIL || errno == EAGAIN || errno == EINTR, "connect");
    require(attempt < 100, "connect: no ephemeral port for 10 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void answer_requests(lumo::http::Server* server) {
  for (;;) {
    auto request = server->receive();
    if (!request) continue;
    require(!(*request)->method().empty(), "a request without a method");
    (void)lumo::parse_query(lumo::split_url((*request)->url()).query);
    char buffer[4096];
    std::size_t total = 0;
    for (;;) {
      auto got = (*request)->read_body(buffer, sizeof buffer);
      if (!got || *got == 0 || (total += *got) > (1u << 20)) break;
    }
    (void)(*request)->respond(lumo::http::Response::text(200, (*request)->url()));
  }
}

std::uint16_t server_port() {
  static const std::uint16_t port = [] {
    ::signal(SIGPIPE, SIG_IGN);
    auto server = lumo::http::Server::bind("127.0.0.1", 0);
    require(server.ok(), "bind");
    lumo::http::Server* raw = server->release();  // lives as long as the fuzzing process
    for (int i = 0; i < 2; ++i) std::thread(answer_requests, raw).detach();
    return raw->port();
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint16_t port = server_port();
  const lumo::UniqueFd sock = connect_to(port);
  const timeval limit{5, 0};  // a server that stops answering shows up as a slow unit
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  (void)lumo::write_all(sock.get(), data, size);  // the server may close early: fine
  ::shutdown(sock.get(), SHUT_WR);
  std::string reply;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(sock.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    if (reply.size() < 64) reply.append(buffer, static_cast<std::size_t>(got));
  }
  if (!reply.empty()) {
    if (reply.rfind("HTTP/1.", 0) != 0) std::fprintf(stderr, "reply: %s\n", reply.c_str());
    require(reply.rfind("HTTP/1.", 0) == 0, "an answer that is no status line");
  }
  return 0;
}
