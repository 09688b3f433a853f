// JSON values as the runner writes them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace lumo {

// Compact text; bytes that are not UTF-8 become U+FFFD instead of failing.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumo
