// Share tokens: made from the creation time, kept in the runner's one ShareRegistry for the life of
// the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "share/share_registry.h"

namespace lumo {

// Milliseconds since the Unix epoch, now.
std::uint64_t unix_millis_now();

// The token for a creation time: the milliseconds in lower-case hex, no prefix, no leading zeros
// (2025-01-01 00:00:00 UTC gives "1941f297c00").
std::string share_token(std::uint64_t unix_millis);

// The last component of a path as display text (lossy UTF-8); empty when it has none ("/", ".",
// a path ending in "..").
std::string share_item_name(const std::filesystem::path& path);

// Records the item at `path` as it is now under a new token and returns the entry. A token made in
// the same millisecond as an earlier one replaces it.
ShareEntry create_share(ShareRegistry& registry, const std::filesystem::path& path,
                        std::uint64_t unix_millis);

// The path recorded for `token` when it still names an existing file or folder (links followed).
// The existence test runs under the registry's lock.
std::optional<std::filesystem::path> shared_path_of(ShareRegistry& registry,
                                                    std::string_view token);

}  // namespace lumo
