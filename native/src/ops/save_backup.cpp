#include "save_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "fs/copy_tree.h"
#include "fs/replace_beside.h"
#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "subprocess.h"
#include "unicode_case.h"
#include "unique_fd.h"
#include "utf8_text.h"

namespace lumo {
namespace {

struct Level {
  DirHandle dir;
  std::filesystem::path path;
};

}  // namespace

bool is_save_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  const std::string lower = to_lower_full(extension);
  return lower == "sav" || lower == "srm" || (lower.size() >= 5 && lower.starts_with("state"));
}

void collect_save_files(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& saves) {
  std::vector<Level> stack;
  std::set<std::pair<dev_t, ino_t>> entered;
  struct stat top {};
  if (::stat(folder.c_str(), &top) != 0) return;
  entered.insert({top.st_dev, top.st_ino});
  if (Result<DirHandle> dir = DirHandle::open(folder)) stack.push_back({std::move(*dir), folder});
  while (!stack.empty()) {
    const std::optional<DirEntryRef> item = stack.back().dir.next();
    if (!item) {
      stack.pop_back();
      continue;
    }
    const std::string_view name = item->name;
    std::filesystem::path path = stack.back().path / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A link back up the tree would make the walk endless; a folder met again is not re-entered.
      if (!entered.insert({st.st_dev, st.st_ino}).second) continue;
      if (Result<DirHandle> dir = DirHandle::open(path))
        stack.push_back({std::move(*dir), std::move(path)});
    } else if (S_ISREG(st.st_mode) && is_save_file_name(name)) {
      saves.push_back(std::move(path));
    }
  }
}

Result<BackupDone> backup_saves(const BackupOptions& options) {
  const std::filesystem::path backups = options.root / "Backups";
  (void)make_folders(backups, *options.disk);

  std::vector<std::filesystem::path> saves;
  for (const char* searched : {"Roms", "RetroArch/.retroarch/saves"}) {
    const std::filesystem::path folder = options.root / searched;
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) collect_save_files(folder, saves);
  }
  if (saves.empty()) return make_error("No game save files (.sav, .srm) found on SD card");

  BackupDone done;
  done.saves = saves.size();
  done.archive_name = "saves_backup_" + std::to_string(options.unix_seconds) + ".tar.gz";
  const UniqueFd folder(::open(backups.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return make_error("Tar backup failed: " + errno_description(errno));
  // tar writes the archive under a temporary name; the sweep at start finds it if a kill cut the
  // backup short.
  const std::string partial_name = temporary_name("backup");
  const std::filesystem::path partial = backups / partial_name;
  const auto fail = [&](std::string text) -> Result<BackupDone> {
    (void)::unlinkat(folder.get(), partial_name.c_str(), 0);
    return make_error(std::move(text));
  };

  std::vector<std::string> argv{options.tar_program, "-czf", partial.native()};
  argv.reserve(argv.size() + saves.size());
  for (const auto& save : saves) argv.push_back(save.native());
  ProcessOptions process;
  process.capture_stdout = true;
  process.capture_stderr = true;
  Result<ProcessResult> ran = run_process(argv, process);
  if (!ran) return fail("Could not execute tar: " + ran.error().message);
  if (!ran->success()) return fail("Tar backup failed: " + lossy_utf8(ran->err));

  // On the card before it takes its name, then the name made durable.
  UniqueFd archive(::openat(folder.get(), partial_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!archive.valid()) return fail("Tar backup failed: " + errno_description(errno));
  if (options.disk->fsync(archive.get()) != 0 || options.disk->close(archive) != 0)
    return fail("Tar backup failed: " + errno_description(errno));
  if (options.disk->rename(folder.get(), partial_name.c_str(), folder.get(),
                           done.archive_name.c_str()) != 0)
    return fail("Tar backup failed: " + errno_description(errno));
  (void)options.disk->fsync(folder.get());
  return done;
}

}  // namespace lumo
