// The one way a request's text becomes a path on the card: checked, confined to the storage root,
// and safe to hand to a system call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys_path.h"
#include "web/route.h"

namespace lumo {

// What a route does with the path it names. A read takes the decoded text, where bytes that are not
// UTF-8 were already replaced; a change (delete, upload, extract, install) must act on exactly the
// name sent, so it takes the raw bytes and refuses any that are not UTF-8 rather than touch a
// repaired name that may be another file.
enum class PathUse { Read, Change };

struct RequestPath {
  SysPath full;                         // the storage root joined with the components
  std::vector<std::string> components;  // below the root; none for the root itself
  bool is_root() const { return components.empty(); }
};

// The client's path text under `root` by safe_join's rule (no NUL byte, no ".." component), and for
// a change also valid UTF-8; nothing when refused.
std::optional<RequestPath> check_request_path(const std::filesystem::path& root,
                                              std::string_view text, PathUse use);

// The request's text for query key `key`: for a read the decoded value, for a change the raw
// bytes; the empty text when the key is absent.
std::string query_path_text(const RouteInput& input, std::string_view key, PathUse use);

// check_request_path of the query value `key` under the storage root.
std::optional<RequestPath> query_path(const RouteInput& input, std::string_view key, PathUse use);

}  // namespace lumo
