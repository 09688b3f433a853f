#include "install/package_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "zip/zip_archive.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// True when no part of the entry's path below the destination is already a link or a file where
// a folder must be; sets `overwrites` when the entry replaces an existing file.
bool clear_on_card(int destination_fd, const std::string& relative, std::set<std::string>& folders,
                   bool& overwrites) {
  for (std::size_t slash = relative.find('/');; slash = relative.find('/', slash + 1)) {
    const bool last = slash == std::string::npos;
    const std::string prefix = last ? relative : relative.substr(0, slash);
    if (!last && folders.count(prefix) != 0) continue;
    struct stat st {};
    if (::fstatat(destination_fd, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (last) {
      if (S_ISREG(st.st_mode)) overwrites = true;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    folders.insert(prefix);
  }
}

}  // namespace

std::optional<std::vector<std::string>> package_entry_names(const fs::path& zip) {
  const auto archive = ZipArchive::open(zip);
  if (!archive) return std::nullopt;
  std::vector<std::string> names;
  for (const ZipEntry& entry : archive->entries()) names.push_back(entry.name);
  return names;
}

bool check_package(const fs::path& zip, int destination_fd, bool full_test) {
  const auto archive = ZipArchive::open(zip);
  if (!archive || !archive->check_safety()) return false;
  const auto targets = plan_entry_targets(archive->entries());
  if (!targets) return false;
  bool overwrites = false;
  if (destination_fd >= 0) {
    std::set<std::string> folders;  // prefixes known to be real folders on the card
    for (const auto& target : *targets) {
      if (target && !clear_on_card(destination_fd, *target, folders, overwrites)) return false;
    }
  }
  // An existing file is replaced only from an archive whose every entry reads back whole.
  if (full_test || overwrites) return archive->test().ok();
  return true;
}

bool extract_package(const fs::path& zip, const fs::path& destination) {
  const auto archive = ZipArchive::open(zip);
  return archive && archive->extract_to(destination).ok();
}

}  // namespace lumo
