// libFuzzer target: a request URL through query splitting, percent-decoding and the checked path
// helpers. Aborts when a decoded value is not UTF-8 where it must be, or when a path that the
// helpers accept holds a NUL byte or lies outside the storage root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "url_codec.h"
#include "utf8_text.h"
#include "web/query_map.h"
#include "web/request_path.h"
#include "web/safe_join.h"

namespace {

const std::filesystem::path kRoot = "/fuzz/root";

void require(bool condition) {
  if (!condition) std::abort();
}

bool confined(const std::filesystem::path& joined) {
  const std::string& text = joined.native();
  if (text.find('\0') != std::string::npos) return false;
  if (text != kRoot.native() && text.rfind(kRoot.native() + "/", 0) != 0) return false;
  for (const auto& part : joined.lexically_relative(kRoot)) {
    if (part == "..") return false;
  }
  return true;
}

void check_path_text(std::string_view text) {
  if (auto joined = lumo::safe_join(kRoot, text)) require(confined(*joined));
  if (auto parts = lumo::path_components(text)) {
    for (const std::string& part : *parts) {
      require(!part.empty() && part != "." && part != "..");
      require(part.find('\0') == std::string::npos && part.find('/') == std::string::npos);
    }
  }
  for (lumo::PathUse use : {lumo::PathUse::Read, lumo::PathUse::Change}) {
    auto checked = lumo::check_request_path(kRoot, text, use);
    if (!checked) continue;
    require(confined(checked->full.path()));
    if (use == lumo::PathUse::Change) require(lumo::is_valid_utf8(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const lumo::SplitUrl split = lumo::split_url(url);
  require(split.path.size() + split.query.size() <= url.size());

  const std::string decoded = lumo::url_decode(url);
  require(lumo::is_valid_utf8(decoded));
  const std::string raw = lumo::percent_decode(url);
  require(raw.size() <= url.size());

  for (const auto& [key, value] : lumo::parse_query(split.query)) {
    require(lumo::is_valid_utf8(key) && lumo::is_valid_utf8(value));
    const auto bytes = lumo::query_value_bytes(split.query, key);
    require(bytes.has_value());
    check_path_text(value);
    check_path_text(*bytes);
  }
  check_path_text(url);
  return 0;
}
