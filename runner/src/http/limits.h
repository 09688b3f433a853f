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
  // Open connections at most; at the cap the longest idle one makes room, or the newcomer is
  // closed. Leaves descriptors for files and archives under a 1,024-descriptor limit.
  std::size_t max_connections = 512;

  // The defaults above, each replaceable by an environment variable (seconds, fractions allowed):
  // LUMO_HTTP_STALL_TIMEOUT, LUMO_HTTP_HEAD_TIMEOUT, LUMO_HTTP_IDLE_TIMEOUT, and
  // LUMO_HTTP_MAX_CONNECTIONS. Values that do not read as a positive number are ignored. The
  // connection cap is also kept to half the process's descriptor limit.
  static ConnectionLimits from_environment();
};

// Reads positive seconds ("2", "0.25"); nothing for anything else.
bool parse_seconds(const char* text, std::chrono::milliseconds& out);

}  // namespace lumo::http
