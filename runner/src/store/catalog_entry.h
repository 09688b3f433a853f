// How the store list reads the catalog document: the fields of one app entry, and the version
// rule that decides whether an installed app is offered an update.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumo {

inline constexpr const char* kDefaultAccentColor = "#06B6D4";
inline constexpr const char* kDefaultBadge = "Kho App";

// The member `key` of a JSON object when it is a string, else `fallback`.
std::string string_member_or(const nlohmann::json& entry, const char* key,
                             std::string_view fallback);

// One catalog entry as the store list shows it.
struct StoreEntryFields {
  std::string id;  // trimmed
  std::string name;
  std::string tagline;
  std::string badge;
  std::string color;
  std::string version;
  std::string icon_url;
  std::string download_url;
  std::string size;
};

// The entry read by the store list's rules; nothing for an entry that is not an object or whose id
// is missing, blank or "lumo-xxx".
std::optional<StoreEntryFields> read_store_entry(const nlohmann::json& entry);

// "v1.2.10" -> {1, 2, 10}: white space trimmed, leading "v"s removed, each dot-separated part's
// leading digits (0 when there are none or they overflow 32 bits). Never empty.
std::vector<std::uint32_t> parse_app_version(std::string_view text);

// Compares part by part up to the longer list, a missing part counting as 0.
std::strong_ordering compare_app_versions(const std::vector<std::uint32_t>& a,
                                          const std::vector<std::uint32_t>& b);

}  // namespace lumo
