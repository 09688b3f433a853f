// Request bodies that routes take whole, as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "http/server.h"

namespace lumo {

// What a body that cannot be read to its end (the client went away or sent broken chunks) counts
// as: no body, or the part that was read.
enum class CutBody { Refused, AsRead };

// The whole body, or nothing when it is longer than `limit` bytes. A body cut short is nothing,
// or with CutBody::AsRead what was read of it.
std::optional<std::string> read_whole_body(http::Request& request, std::size_t limit,
                                           CutBody cut = CutBody::Refused);

}  // namespace lumo
