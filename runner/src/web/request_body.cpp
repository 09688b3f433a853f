/*
 * Collects a request body into one string, reading it 16 KiB at a time.
 */
#include "web/request_body.h"

namespace lumo {

std::optional<std::string> read_whole_body(http::Request& request, std::size_t limit, CutBody cut) {
  std::string body;
  char buffer[16384];
  for (;;) {
    const auto got = request.read_body(buffer, sizeof buffer);
    if (!got) return cut == CutBody::AsRead ? std::optional<std::string>(body) : std::nullopt;
    if (*got == 0) return body;
    // Tested as a remainder so nothing overflows: with limit 10 and 8 bytes held, 3 more bytes are
    // refused, while exactly 10 pass.
    if (*got > limit - body.size()) return std::nullopt;
    body.append(buffer, *got);
  }
}

}  // namespace lumo
