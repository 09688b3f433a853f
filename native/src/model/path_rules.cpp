#include "model/path_rules.h"

#include <string>
#include <vector>

namespace lumo {
namespace {

struct Components {
  bool has_root = false;
  bool leading_dot = false;  // the path starts with a "." component ("./a", ".")
  std::vector<std::string_view> names;
};

// Splits like the explorer reads paths: separators collapse, "." is dropped except at the start of
// a relative path, ".." stays a component of its own.
Components split(std::string_view text) {
  Components out;
  std::size_t pos = 0;
  if (!text.empty() && text.front() == '/') {
    out.has_root = true;
    pos = 1;
  }
  bool first = true;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(pos, end - pos);
    if (part == ".") {
      if (first && !out.has_root) out.leading_dot = true;
    } else if (!part.empty()) {
      out.names.push_back(part);
    }
    if (!part.empty()) first = false;
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> final_name(std::string_view path) {
  Components parts = split(path);
  if (parts.names.empty()) return std::nullopt;
  std::string_view last = parts.names.back();
  if (last == "..") return std::nullopt;
  return last;
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  Components parts = split(text);
  if (parts.names.empty()) {
    // "./" has the parent "" like a single relative name; "/" and "" have none.
    if (parts.leading_dot) return std::filesystem::path();
    return std::nullopt;
  }
  parts.names.pop_back();
  std::string out;
  if (parts.has_root) out = "/";
  if (parts.leading_dot) out = ".";
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts.names[i];
  }
  return std::filesystem::path(out);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  Components x = split(a.native());
  Components y = split(b.native());
  return x.has_root == y.has_root && x.leading_dot == y.leading_dot && x.names == y.names;
}

}  // namespace lumo
