/*
 * Splits request URLs and reads their query strings. for_each_piece walks the "&"-separated pieces
 * and decodes only the key. parse_query decodes every value into a map. query_value_bytes decodes
 * only the value of the one key it looks for, and keeps it as the bytes the client sent.
 */
#include "web/query_map.h"

#include "url_codec.h"

namespace lumo {
namespace {

// Calls `visit(key, raw value)` for every piece in order; the key decoded, the value as sent.
template <typename Visit>
void for_each_piece(std::string_view query, Visit visit) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pieces, as in "a=1&&b=2" or a trailing "&", are skipped.
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      visit(url_decode(piece), std::string_view{});
    } else {
      // The value begins after the first "=", so "a=b=c" gives key "a" and value "b=c".
      visit(url_decode(piece.substr(0, eq)), piece.substr(eq + 1));
    }
  }
}

}  // namespace

SplitUrl split_url(std::string_view url) {
  auto q = url.find('?');
  // A URL without "?" is all path, with an empty query.
  if (q == std::string_view::npos) return {url, {}};
  return {url.substr(0, q), url.substr(q + 1)};
}

QueryMap parse_query(std::string_view query) {
  QueryMap map;
  for_each_piece(query, [&map](std::string key, std::string_view value) {
    // Assignment replaces any earlier value of the same decoded key.
    map[std::move(key)] = url_decode(value);
  });
  return map;
}

std::optional<std::string> query_value_bytes(std::string_view query, std::string_view key) {
  std::optional<std::string> found;
  for_each_piece(query, [&](const std::string& piece_key, std::string_view value) {
    // Every match overwrites the earlier one, so the last occurrence wins; the match is made
    // against the decoded key.
    if (piece_key == key) found = percent_decode(value);
  });
  return found;
}

}  // namespace lumo
