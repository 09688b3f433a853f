/*
 * Turns one raw catalog entry into the fields the store list shows, and compares app version
 * strings. read_store_entry rejects entries without a usable id. Every other field is read with a
 * fallback: a missing key or a non-string value falls back to a default. Some fields accept
 * several alternative keys, tried in order. parse_app_version turns a version string into numeric
 * parts, and compare_app_versions orders two such lists; the store list uses them together to
 * decide "has_update".
 */
#include "store/catalog_entry.h"

#include <algorithm>
#include <initializer_list>

#include "utf8_text.h"

namespace lumo {
namespace {

using nlohmann::json;

// The value of the first of `keys` that the entry has, whatever its type.
const json* first_present(const json& entry, std::initializer_list<const char*> keys) {
  // Keys are tried in the order given, so an earlier key shadows a later one even when its value
  // is a number or null.
  for (const char* key : keys) {
    const auto it = entry.find(key);
    if (it != entry.end()) return &*it;
  }
  return nullptr;
}

// A null pointer (no key found) and a non-string value both give the fallback, copied into a new
// string.
std::string string_or(const json* value, std::string_view fallback) {
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return std::string(fallback);
}

}  // namespace

// A single-key lookup built on string_or, so the missing-key and wrong-type cases fall back the
// same way.
std::string string_member_or(const json& entry, const char* key, std::string_view fallback) {
  const auto it = entry.find(key);
  return string_or(it == entry.end() ? nullptr : &*it, fallback);
}

std::optional<StoreEntryFields> read_store_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto id_value = entry.find("id");
  // A numeric id such as 42 is refused here, not converted to text.
  if (id_value == entry.end() || !id_value->is_string()) return std::nullopt;
  StoreEntryFields fields;
  fields.id = std::string(trim_unicode_white_space(id_value->get_ref<const std::string&>()));
  // The check runs after trimming, so an id of only white space is refused as blank.
  if (fields.id.empty() || fields.id == "lumo-xxx") return std::nullopt;

  fields.name = string_member_or(entry, "name", fields.id);
  // The first of these keys that is present decides, even when its value is not a string.
  fields.tagline = string_or(first_present(entry, {"tagline", "summary", "description"}), "");
  fields.badge = string_member_or(entry, "badge", kDefaultBadge);
  // For example, {"accentColor": 5, "themecolor": "#fff"} gives the default colour, because
  // "accentColor" is present and not a string.
  const json* color = first_present(entry, {"accentColor", "accent_color", "themecolor"});
  fields.color = string_or(color, kDefaultAccentColor);
  fields.version = string_member_or(entry, "version", "");
  fields.icon_url = string_or(first_present(entry, {"iconUrl", "icon"}), "");
  fields.download_url = string_member_or(entry, "downloadUrl", "");
  fields.size = string_member_or(entry, "size", "");
  return fields;
}

std::vector<std::uint32_t> parse_app_version(std::string_view text) {
  text = trim_unicode_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint32_t> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    // When no dot is left, substr with npos takes the whole remainder as the last part.
    const std::string_view part = text.substr(0, dot);
    std::uint64_t value = 0;
    for (const char c : part) {
      // Digits are read only up to the first non-digit, so "10-beta" gives 10 and "x3" gives 0.
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // A part of "4294967296" exceeds 32 bits and counts as 0 as a whole, not as a clipped value.
      if (value > UINT32_MAX) {
        value = 0;
        break;
      }
    }
    parts.push_back(static_cast<std::uint32_t>(value));
    // A trailing dot still yields one more part: "1.2." gives {1, 2, 0}, and an empty text gives
    // {0}.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

std::strong_ordering compare_app_versions(const std::vector<std::uint32_t>& a,
                                          const std::vector<std::uint32_t>& b) {
  // Lengths may differ; for example {1, 2} equals {1, 2, 0} and is less than {1, 2, 1}.
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace lumo
