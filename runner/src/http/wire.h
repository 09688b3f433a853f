// The bytes of HTTP/1.x answers on a socket: framing, the response head, chunks, and sending
// buffers and file ranges in full. Internal to the HTTP facility.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.h"
#include "result.h"

namespace lumo::http {

// How a body is delimited and whether the connection stays open after it.
struct Framing {
  bool chunked = false;
  std::optional<std::uint64_t> length;
  bool keep_alive = false;
  bool http11 = true;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string http_date(std::time_t now);

// "OK", "Not Found", ...; "Unknown" for codes without a phrase.
std::string reason_phrase(unsigned status);

// The status line and the headers (line breaks and NUL bytes left out of names and values), then
// Date and the framing headers the facility owns. `skip_content_type` leaves Content-Type out.
std::string response_head(unsigned status, const std::vector<Header>& headers,
                          const Framing& framing, bool skip_content_type = false);

// Sends every byte of the buffers; never raises SIGPIPE. `more` holds the last packet back for
// what follows.
Status send_all(int fd, iovec* iov, int count, bool more = false);
Status send_all(int fd, std::string_view data, bool more = false);
// Sends what the socket takes now without waiting; the number of bytes sent (fewer than all when
// the socket is full), an error when the connection failed.
Result<std::size_t> send_without_waiting(int fd, iovec* iov, int count);

// One chunk of a chunked body: its size line, the data and the line end. Empty data sends nothing
// (a zero-size chunk would end the body).
Status send_chunk(int fd, std::string_view data);
// The size line of a chunk of `size` bytes.
std::string chunk_size_line(std::uint64_t size);
// The last chunk and the end of the body.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// Copies `length` bytes from the file's current offset to the socket, with sendfile where the file
// allows it (`use_sendfile` is cleared where it does not). An error when the file ends early or
// the socket fails.
Status send_file_range(int sock, int fd, std::uint64_t length, bool& use_sendfile);

}  // namespace lumo::http
