// The reply kinds every route uses. The CORS headers are added where every answer leaves
// (RouteInput::reply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/server.h"

namespace lumo {

// JSON and page replies carry Content-Length up to this size; only larger ones go out chunked.
inline constexpr std::size_t kLargeBodyChunkedThreshold = 104857600;

inline constexpr const char* kPlainTextType = "text/plain; charset=UTF-8";
inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kHtmlType = "text/html; charset=utf-8";

// Access-Control-Allow-Origin "*", -Methods "GET, POST, OPTIONS", -Headers "*". Works on every kind
// of body (text, bytes, file, stream, empty); setting them twice changes nothing.
void add_cors_headers(http::Response& response);

// Status and text as "text/plain; charset=UTF-8" (also used for error bodies written as JSON).
http::Response text_reply(unsigned status, std::string text);

// {"error": <text>} as text_reply, the form of every failure a route explains.
http::Response error_reply(unsigned status, std::string_view text);

// 200 with the JSON text.
http::Response json_response(std::string json);

// 200 with a JSON text of `length` bytes that `producer` writes while it is sent, framed as
// json_response frames a text of that length.
http::Response json_stream_response(std::uint64_t length, http::StreamProducer producer);

// A status without body or Content-Type (204 for the icon probes).
http::Response empty_reply(unsigned status);

// 404 "404 Not Found".
http::Response not_found_reply();

}  // namespace lumo
