#include "startup/launcher_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fs/make_executable.h"
#include "fs/remove_tree.h"
#include "posix/dir_handle.h"
#include "utf8_text.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kMarkers = {
    "00_lumo_hub.sh", "cloud_roms_cache.json", "ic-launcher.png", "sync_games.sh", "lumo-hub.zip"};

constexpr std::array<std::string_view, 10> kLauncherFiles = {
    "00_lumo_hub.sh", "catalog.json",    "cloud_roms_cache.json",
    "config.json",    "ic-launcher.png", "icon.png",
    "launch.sh",      "show.json",       "sync_games.sh",
    "version.json"};

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The entry names of a folder, or nothing when it cannot be listed completely.
std::optional<std::vector<std::string>> list_names(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::nullopt;
  return names;
}

// lstat: a folder itself, not a link to one.
bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

void move_launcher_files(const fs::path& apps, const fs::path& hub, Disk& disk) {
  const auto apps_dir = DirHandle::open_at(AT_FDCWD, apps.native(), true);
  const auto hub_dir = DirHandle::open_at(AT_FDCWD, hub.native(), false);
  if (!apps_dir || !hub_dir) return;
  for (const std::string_view name : kLauncherFiles) {
    const std::string entry(name);
    std::error_code ec;
    if (!fs::is_regular_file(apps / name, ec)) continue;
    if (exists_following_links(hub / name)) {
      // The copy in the launcher's folder wins; a link goes as the link.
      (void)::unlinkat(apps_dir->fd(), entry.c_str(), 0);
    } else {
      // A link moves as the link.
      (void)disk.rename(apps_dir->fd(), entry.c_str(), hub_dir->fd(), entry.c_str());
    }
  }
}

// Moves the entries of Apps/<name> into Hub/<name>; names Hub already has keep Hub's copy and the
// stray copies are removed. The stray folder goes only once it is empty, so an entry that could not
// be moved, or a folder that could not be listed, keeps its contents. Either folder being a link
// leaves everything as it is: nothing is moved or removed through a link.
void merge_folder(const fs::path& apps, const fs::path& hub, std::string_view name, Disk& disk) {
  const fs::path from = apps / name;
  if (!is_real_folder(from)) return;
  const fs::path to = hub / name;
  std::error_code ec;
  fs::create_directories(to, ec);
  auto from_dir = DirHandle::open_at(AT_FDCWD, from.native(), false);
  auto to_dir = DirHandle::open_at(AT_FDCWD, to.native(), false);
  if (!from_dir || !to_dir) return;
  std::vector<std::string> names;
  while (const auto entry = from_dir->next()) names.emplace_back(entry->name);
  if (from_dir->error() != 0) return;
  for (const std::string& entry : names) {
    struct stat taken {};
    if (::fstatat(to_dir->fd(), entry.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
      (void)remove_tree_at(from_dir->fd(), entry, (from / entry).string(), OnRemoveError::GoOn);
    } else {
      (void)disk.rename(from_dir->fd(), entry.c_str(), to_dir->fd(), entry.c_str());
    }
  }
  fs::remove(from, ec);  // only succeeds when empty
}

void move_launcher_programs(const fs::path& apps, const fs::path& hub, Disk& disk) {
  const fs::path from = apps / "bin";
  if (!is_real_folder(from)) return;
  const fs::path to = hub / "bin";
  std::error_code ec;
  fs::create_directories(to, ec);
  if (!is_real_folder(to)) return;
  const auto from_dir = DirHandle::open_at(AT_FDCWD, from.native(), false);
  const auto to_dir = DirHandle::open_at(AT_FDCWD, to.native(), false);
  if (!from_dir || !to_dir) return;
  if (const auto names = list_names(from)) {
    for (const std::string& entry : *names) {
      if (lossy_utf8(entry).find("launcher") == std::string::npos) continue;
      (void)disk.rename(from_dir->fd(), entry.c_str(), to_dir->fd(), entry.c_str());
    }
  }
  const auto left = list_names(from);
  if (left && left->empty()) fs::remove(from, ec);
}

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void relocate_misplaced_launcher(const fs::path& root, Disk& disk) {
  const fs::path apps = root / "Apps";
  if (!is_dir_followed(apps)) return;
  bool found = false;
  for (const std::string_view marker : kMarkers) {
    if (exists_following_links(apps / marker)) {
      found = true;
      break;
    }
  }
  if (!found) return;

  print_line(
      "[Lumo-File Repair] Misplaced Lumo-Hub files detected in Apps root! Relocating to "
      "Apps/lumo-hub/...");
  const fs::path hub = apps / "lumo-hub";
  std::error_code ec;
  fs::create_directories(hub, ec);

  // A launcher folder that is a link is left as the link: nothing is moved into it or changed
  // through it.
  if (is_real_folder(hub)) {
    move_launcher_files(apps, hub, disk);
    merge_folder(apps, hub, "assets", disk);
    move_launcher_programs(apps, hub, disk);
    merge_folder(apps, hub, "www", disk);
  }
  ::unlink((apps / "lumo-hub.zip").c_str());
  // Result ignored: what cannot be changed keeps its modes.
  if (is_real_folder(hub)) (void)make_tree_executable(hub);

  print_line("[Lumo-File Repair] Successfully relocated Lumo-Hub into " + hub.string());
}

}  // namespace lumo
