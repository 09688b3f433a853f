// How long a client may keep a connection busy without progress, and how many connections the
// server keeps open at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace lumo::http {

struct ConnectionLimits {
  // A send (or a read of a request body) that moves no byte for this long ends the connection.
  std::chrono::milliseconds stall_timeout{60'000};
  // A request head must be complete this long after the connection opened or its first byte came.
  std::chrono::milliseconds head_timeout{30'000};
  // A kept-alive connection waiting this long for its next request is closed.
  std::chrono::milliseconds idle_timeout{120'000};
  // A request body that brings fewer than `body_min_bytes` bytes in `body_rate_window` of waiting
  // for it is cut off and its connection closed.
  std::size_t body_min_bytes = 1024;
  std::chrono::milliseconds body_rate_window{30'000};
  // Open connections at most; at the cap the connection that has waited longest for a complete
  // request head makes room, or the newcomer is closed. Leaves descriptors for files and archives
  // under a 1,024-descriptor limit.
  std::size_t max_connections = 512;
  // Open connections from one client address at most (0: a quarter of max_connections); a client
  // at its cap makes room among its own connections the same way.
  std::size_t max_connections_per_client = 0;

  std::size_t per_client_cap() const {
    if (max_connections_per_client > 0) return max_connections_per_client;
    return max_connections / 4 > 0 ? max_connections / 4 : 1;
  }

  // The defaults above, each replaceable by an environment variable (seconds, fractions allowed):
  // LUMO_HTTP_STALL_TIMEOUT, LUMO_HTTP_HEAD_TIMEOUT, LUMO_HTTP_IDLE_TIMEOUT,
  // LUMO_HTTP_BODY_RATE_WINDOW (seconds), LUMO_HTTP_BODY_MIN_BYTES, LUMO_HTTP_MAX_CONNECTIONS and
  // LUMO_HTTP_MAX_CONNECTIONS_PER_CLIENT. Values that do not read as a positive number are
  // ignored. The connection cap is also kept to half the process's descriptor limit.
  static ConnectionLimits from_environment();
};

// Reads positive seconds ("2", "0.25"); nothing for anything else.
bool parse_seconds(const char* text, std::chrono::milliseconds& out);
// Reads a positive whole number in decimal; false (and `out` untouched) for anything else.
bool parse_count(const char* text, std::size_t& out);

}  // namespace lumo::http
