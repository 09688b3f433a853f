// Splitting a request URL into its path and its decoded query.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

// Decoded query key -> decoded value; a key given twice keeps its last value.
using QueryMap = std::map<std::string, std::string>;

struct SplitUrl {
  std::string_view path;   // up to the first "?", never decoded
  std::string_view query;  // after the first "?" (empty when there is none)
};

SplitUrl split_url(std::string_view url);

// Pieces split on "&" (empty ones skipped), each split at its first "="; a piece without "=" is a
// key with the empty value. Keys and values are decoded with url_decode.
QueryMap parse_query(std::string_view query);

// The value of `key` (matched as parse_query matches it, the last one winning) as the exact bytes
// the client sent, percent-decoded but not made UTF-8; nothing when the key is absent. For routes
// that change files: they must act on the name sent, never on a repaired one.
std::optional<std::string> query_value_bytes(std::string_view query, std::string_view key);

}  // namespace lumo
