// Splitting a request URL into its path and its decoded query.
#pragma once

#include <map>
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

}  // namespace lumo
