// A request as the routes see it: its head, and its body and answer through its connection.
#include <cstdint>

#include "http/connection.h"
#include "http/server.h"

namespace lumo::http {

Request::~Request() {
  // A request dropped without an answer still gets one while it has a connection. The result is
  // discarded because a destructor cannot report it.
  if (!responded_ && connection_) {
    (void)respond(Response::empty(500));
  }
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  return find_header(headers_, name);
}

std::optional<std::uint64_t> Request::content_length() const {
  auto v = header("Content-Length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  if (v->empty()) return std::nullopt;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before n * 10 + digit could wrap. The bound assumes the largest digit, so a length
    // near UINT64_MAX also reads as absent.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

Result<std::size_t> Request::read_body(char* buffer, std::size_t size) {
  if (!connection_) return make_error("request has no connection");
  if (responded_) return make_error("request already answered");
  return connection_->read_body(buffer, size);
}

Status Request::respond(Response response) {
  if (responded_) return make_error("request already answered");
  // Marked as answered before the connection check, so a second call fails even if the first one
  // did, and the destructor will not answer again.
  responded_ = true;
  if (!connection_) return make_error("request has no connection");
  return connection_->respond(*this, std::move(response));
}

}  // namespace lumo::http
