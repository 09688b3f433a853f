/*
 * Turns a query value into a checked path under the storage root. query_path_text picks the raw or
 * the decoded text by PathUse, and check_request_path splits it by safe_join's rule and wraps the
 * join as a SysPath.
 */
#include "web/request_path.h"

#include "utf8_text.h"
#include "web/query_map.h"
#include "web/safe_join.h"

namespace lumo {

std::optional<RequestPath> check_request_path(const std::filesystem::path& root,
                                              std::string_view text, PathUse use) {
  // Only changes check UTF-8, since reads take the decoded value, whose bad bytes were already
  // replaced.
  if (use == PathUse::Change && !is_valid_utf8(text)) return std::nullopt;
  auto parts = path_components(text);
  if (!parts) return std::nullopt;
  std::filesystem::path full = root;
  for (const std::string& part : *parts) full /= part;
  auto checked = SysPath::from(std::move(full));
  if (!checked) return std::nullopt;  // the root itself holds a NUL byte
  return RequestPath{std::move(*checked), std::move(*parts)};
}

std::string query_path_text(const RouteInput& input, std::string_view key, PathUse use) {
  // An absent key and an empty value both give the empty text, which resolves to the root itself.
  if (use == PathUse::Change) return query_value_bytes(input.query_text, key).value_or("");
  const auto it = input.query.find(std::string(key));
  return it == input.query.end() ? std::string() : it->second;
}

std::optional<RequestPath> query_path(const RouteInput& input, std::string_view key, PathUse use) {
  return check_request_path(input.context.storage_root, query_path_text(input, key, use), use);
}

}  // namespace lumo
