// JSON values as the runner writes them.
#pragma once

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

}  // namespace lumo
