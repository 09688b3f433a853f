/*
 * Splits a client's path text into components under one refusal rule and joins them onto a base
 * folder; check_request_path relies on the same splitting.
 */
#include "web/safe_join.h"

namespace lumo {

std::optional<std::vector<std::string>> path_components(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  // Only one run of each kind is stripped, slashes first: for the text /\/x the slash, then the
  // backslash go, leaving /x, which is refused.
  if (!text.empty() && text.front() == '/') return std::nullopt;  // still starts at the root
  std::vector<std::string> parts;
  while (!text.empty()) {
    auto slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
    // Repeated or trailing slashes give empty parts, skipped like "."; backslashes are not
    // separators and stay inside a part.
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view text) {
  auto parts = path_components(text);
  if (!parts) return std::nullopt;
  std::filesystem::path result = base;
  for (const std::string& part : *parts) result /= part;
  return result;
}

}  // namespace lumo
