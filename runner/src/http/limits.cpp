/*
 * Reads the connection limits from environment variables on top of the struct's defaults, using
 * two strict parsers that accept only a whole positive value. It then lowers the connection cap to
 * half the process's open-file limit. A variable that is missing or rejected leaves its default in
 * place.
 */
#include "http/limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lumo::http {

bool parse_seconds(const char* text, std::chrono::milliseconds& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  // The whole text must be consumed. Infinite, zero, negative and more-than-a-year values are all
  // refused.
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > 86'400.0 * 365) {
    return false;
  }
  // Rounds to whole milliseconds with a floor of one, so a tiny positive input never becomes zero.
  // For example, "0.0001" gives 0.1 ms, llround makes that 0, and the floor turns it into 1 ms.
  out = std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000.0)));
  return true;
}

bool parse_count(const char* text, std::size_t& out) {
  // Requiring a leading digit rules out the whitespace and signs that strtoull would otherwise
  // accept; "-1" would wrap to a huge value.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || n == 0 || n >= 1'000'000'000) return false;
  out = static_cast<std::size_t>(n);
  return true;
}

ConnectionLimits ConnectionLimits::from_environment() {
  ConnectionLimits limits;
  std::chrono::milliseconds value{};
  // `value` is reused across calls, but it is written only when parsing succeeds, so a failed
  // variable never carries over the previous one's value.
  if (parse_seconds(std::getenv("LUMO_HTTP_STALL_TIMEOUT"), value)) limits.stall_timeout = value;
  if (parse_seconds(std::getenv("LUMO_HTTP_HEAD_TIMEOUT"), value)) limits.head_timeout = value;
  if (parse_seconds(std::getenv("LUMO_HTTP_IDLE_TIMEOUT"), value)) limits.idle_timeout = value;
  if (parse_seconds(std::getenv("LUMO_HTTP_BODY_RATE_WINDOW"), value))
    limits.body_rate_window = value;
  (void)parse_count(std::getenv("LUMO_HTTP_BODY_MIN_BYTES"), limits.body_min_bytes);
  (void)parse_count(std::getenv("LUMO_HTTP_MAX_CONNECTIONS"), limits.max_connections);
  (void)parse_count(std::getenv("LUMO_HTTP_MAX_CONNECTIONS_PER_CLIENT"),
                    limits.max_connections_per_client);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    // Half the soft limit, so a limit of 256 caps connections at 128. A limit of 1 gives 0, and
    // the cap is then left alone.
    const auto half = static_cast<std::size_t>(files.rlim_cur / 2);
    if (half > 0 && limits.max_connections > half) limits.max_connections = half;
  }
  return limits;
}

}  // namespace lumo::http
