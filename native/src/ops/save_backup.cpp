#include "save_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "fs/beneath.h"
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
  // The backup folder is reached (and made) beneath the root's handle, never through a link that
  // leads out of the root, and the archive is written relative to it.
  const UniqueFd root(::open(options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Result<UniqueFd> backups =
      root.valid()
          ? open_beneath(root.get(), {"Backups"}, LinkRule::InsideRoot, true, *options.disk)
          : Result<UniqueFd>(errno_error(errno));

  std::vector<std::filesystem::path> saves;
  for (const char* searched : {"Roms", "RetroArch/.retroarch/saves"}) {
    const std::filesystem::path folder = options.root / searched;
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) collect_save_files(folder, saves);
  }
  if (saves.empty()) return make_error("No game save files (.sav, .srm) found on SD card");
  if (!backups) return make_error("Tar backup failed: " + backups.error().message);

  BackupDone done;
  done.saves = saves.size();
  done.archive_name = "saves_backup_" + std::to_string(options.unix_seconds) + ".tar.gz";
  // tar writes the archive to its standard output, a temporary file beside the archive's name that
  // takes the name only once tar succeeded and the file is on the card; the sweep at start finds
  // it if a kill cut the backup short.
  auto archive =
      Replacement::begin(backups->get(), done.archive_name, "backup", 0666, *options.disk);
  if (!archive) return make_error("Tar backup failed: " + archive.error().message);

  std::vector<std::string> argv{options.tar_program, "-czf", "-"};
  argv.reserve(argv.size() + saves.size());
  for (const auto& save : saves) argv.push_back(save.native());
  ProcessOptions process;
  process.stdout_fd = archive->fd();
  process.capture_stderr = true;
  Result<ProcessResult> ran = run_process(argv, process);
  if (!ran) return make_error("Could not execute tar: " + ran.error().message);
  if (!ran->success()) return make_error("Tar backup failed: " + lossy_utf8(ran->err));
  if (Status put = archive->commit(Flush::Always); !put)
    return make_error("Tar backup failed: " + put.error().message);
  return done;
}

}  // namespace lumo
