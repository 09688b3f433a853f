/*
 * Splits a request URL at its first '?' and decodes the query into a map, one '&' piece at a time.
 */
#include "query_map.h"

#include "url_codec.h"

namespace lumo {

SplitUrl split_url(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return {url, {}};
  return {url.substr(0, q), url.substr(q + 1)};
}

QueryMap parse_query(std::string_view query) {
  QueryMap map;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      map[url_decode(piece)] = std::string();
    } else {
      // Only the first '=' splits, so "a=b=c" gives key a the value "b=c"; a repeated key
      // overwrites the earlier one.
      map[url_decode(piece.substr(0, eq))] = url_decode(piece.substr(eq + 1));
    }
  }
  return map;
}

}  // namespace lumo
