// Percent-encoding of link values and percent-decoding of query strings.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// Every byte except A-Z a-z 0-9 - . _ ~ becomes %XX with upper-case hex digits ("/" included).
std::string url_encode(std::string_view bytes);

// "+" becomes a space, "%XX" (either case) the byte; a malformed "%" is kept as it is. The bytes
// come out exactly as sent, whether or not they are UTF-8.
std::string percent_decode(std::string_view text);

// percent_decode read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string url_decode(std::string_view text);

}  // namespace lumo
