/*
 * Removes one path below a root. The relative path is split into checked names, and every name but
 * the last is opened as a folder with LinkRule::Anywhere. remove_tree_at then deletes the last
 * name inside that folder and stops on the first error.
 */
#include "files/safe_delete.h"

#include <string>
#include <vector>

#include "fs/beneath.h"
#include "fs/remove_tree.h"
#include "sys_path.h"

namespace lumo {

namespace fs = std::filesystem;

Status remove_beneath(const fs::path& root, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    // Iterating "/a/./b/" yields "/", "a", ".", "b" and "", so only {a, b} is kept.
    if (text.empty() || text == "." || text == "/") continue;
    if (text == "..") return make_error("path leaves the storage root");
    if (text.find('\0') != std::string::npos) return make_error("path holds a NUL byte");
    parts.push_back(text);
  }
  if (parts.empty()) return make_error("nothing to remove");
  const auto checked_root = SysPath::from(root);
  if (!checked_root) return make_error("path holds a NUL byte");
  // For {a, b, c} the folder opened is a/b and c is removed inside it; for a single name, leading
  // is empty and the root itself is opened.
  const std::vector<std::string> leading(parts.begin(), parts.end() - 1);
  const auto dir = open_beneath(checked_root->path(), leading, LinkRule::Anywhere, false);
  if (!dir) return dir.error();
  const std::string shown = (root / relative).string();
  return remove_tree_at(dir->get(), parts.back(), shown, OnRemoveError::Stop).status;
}

}  // namespace lumo
