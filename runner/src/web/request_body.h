// Request bodies that routes take whole, as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "http/server.h"

namespace lumo {

// The whole body, or nothing when it is longer than `limit` bytes or cannot be read to its end.
std::optional<std::string> read_whole_body(http::Request& request, std::size_t limit);

}  // namespace lumo
