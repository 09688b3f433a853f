// JSON values as the runner writes them.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumo {

// Compact text; bytes that are not UTF-8 become U+FFFD instead of failing.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends `text` as a JSON string literal exactly as json_text writes it (quotes, the short
// escapes, \u00XX for other control characters, everything else as UTF-8), for big replies written
// without building a JSON tree first. Invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// The number of bytes append_json_string appends for `text`.
std::size_t json_string_length(std::string_view text);

// One JSON value from the whole text (white space around it allowed), or a discarded value. A NUL
// byte anywhere refuses the text: the parser would otherwise take it as the end of the input.
inline nlohmann::json parse_json_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace lumo
