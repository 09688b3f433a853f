// ZIP archives made on the spot for tests, hostile ones included (names and link targets are
// written exactly as given).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumo::test {

struct ZipFixtureEntry {
  enum class Kind { file, folder, symlink };
  std::string name;
  std::string data;  // file contents, or the target of a link
  Kind kind = Kind::file;
  unsigned mode = 0644;
  std::int64_t mtime = 1700000000;

  static ZipFixtureEntry file(std::string name, std::string data, unsigned mode = 0644) {
    return {std::move(name), std::move(data), Kind::file, mode};
  }
  static ZipFixtureEntry folder(std::string name, unsigned mode = 0755) {
    return {std::move(name), {}, Kind::folder, mode};
  }
  static ZipFixtureEntry link(std::string name, std::string target) {
    return {std::move(name), std::move(target), Kind::symlink, 0777};
  }
};

struct ZipFixtureOptions {
  bool store = false;  // no compression, so tests can find and damage an entry's bytes
  bool zip64 = false;  // ZIP64 records even for small entries
};

// Writes the archive to `path` (replacing it); fails the calling test on a libarchive error.
void make_zip(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
              const ZipFixtureOptions& options = {});

}  // namespace lumo::test
