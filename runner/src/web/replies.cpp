/*
 * Builds every reply form the routes send, and the CORS header set that RouteInput::reply adds to
 * each of them. Whole and streamed JSON 200s share one chunking threshold, so both frame a body of
 * the same length alike.
 */
#include "web/replies.h"

#include "web/json_text.h"

namespace lumo {

void add_cors_headers(http::Response& response) {
  response.set_header("Access-Control-Allow-Origin", "*");
  response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "*");
}

http::Response text_reply(unsigned status, std::string text) {
  return http::Response::text(status, std::move(text), kPlainTextType);
}

http::Response error_reply(unsigned status, std::string_view text) {
  nlohmann::json body = nlohmann::json::object();
  // The error object goes out through text_reply, so its Content-Type is plain text rather than
  // JSON.
  body["error"] = text;
  return text_reply(status, json_text(body));
}

http::Response json_response(std::string json) {
  auto r = http::Response::text(200, std::move(json), kJsonType);
  r.set_chunked_threshold(kLargeBodyChunkedThreshold);
  return r;
}

http::Response json_stream_response(std::uint64_t length, http::StreamProducer producer) {
  auto r = http::Response::stream(200, std::move(producer), kJsonType, length);
  r.set_chunked_threshold(kLargeBodyChunkedThreshold);
  return r;
}

http::Response empty_reply(unsigned status) {
  return http::Response::empty(status);
}

http::Response not_found_reply() {
  return text_reply(404, "404 Not Found");
}

}  // namespace lumo
