// Names written by Windows tools without the UTF-8 flag are in the DOS code page 437.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// The name as UTF-8: kept when it already is valid UTF-8, otherwise read as code page 437.
std::string zip_name_as_utf8(std::string_view stored);

}  // namespace lumo
