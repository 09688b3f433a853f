// Fixture trees for the file operation tests: built from a table, read back as one map so a whole
// tree is compared in one assertion.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace lumo::test {

// "dir/" makes a folder; "name -> target" a symbolic link; anything else a file with the text.
using TreeSpec = std::vector<std::pair<std::string, std::string>>;

inline void build_tree(const std::filesystem::path& root, const TreeSpec& spec) {
  std::filesystem::create_directories(root);
  for (const auto& [name, contents] : spec) {
    const std::filesystem::path path = root / name;
    if (name.ends_with("/")) {
      std::filesystem::create_directories(path);
    } else if (contents.starts_with("-> ")) {
      std::filesystem::create_directories(path.parent_path());
      std::filesystem::create_symlink(contents.substr(3), path);
    } else {
      std::filesystem::create_directories(path.parent_path());
      write_file(path, contents);
    }
  }
}

// The read_tree value of a file written by write_file with these contents (modes follow the umask).
inline std::string plain_file(const std::string& contents) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return "file:" + std::to_string(0666 & ~mask) + ":" + contents;
}

// Relative path -> "dir", "link:<target>" or "file:<mode>:<contents>".
inline std::map<std::string, std::string> read_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).native();
    if (it->is_symlink()) {
      tree[rel] = "link:" + std::filesystem::read_symlink(it->path()).native();
    } else if (it->is_directory()) {
      tree[rel] = "dir";
    } else {
      struct stat st {};
      ::stat(it->path().c_str(), &st);
      tree[rel] = "file:" + std::to_string(st.st_mode & 07777) + ":" + read_file(it->path());
    }
  }
  return tree;
}

}  // namespace lumo::test
