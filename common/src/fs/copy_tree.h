// Copying files and whole folders on the card, relative to open folders. Each file is written by
// Replacement, so a name holds either what it held before or the complete copy. Folders are
// walked on the bounded-window folder stack: a chain thousands deep is copied with a bounded
// number of open descriptors and no recursion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fs/disk.h"
#include "fs/replace_beside.h"
#include "result.h"

namespace lumo {

struct CopyRules {
  Disk* disk = &real_disk();
  // Links are made again as links (a move keeps them as they are); else a link is followed to its
  // target, which must be a regular file.
  bool links_as_links = false;
  // Flush::Always puts every file on the card before it gets its name (a move, whose source goes).
  Flush flush = Flush::WhenReplacing;
  // The process's umask, where known (process_umask): a copy whose mode the umask leaves whole is
  // made with that mode and not set again. Unknown: every copy's mode is set once written.
  std::optional<mode_t> umask;
};

// What the caller hears while a copy runs; any of them may be empty. `shown` is the destination
// path text given to the copy joined with the names below it.
struct CopyHooks {
  std::function<void(std::uint64_t bytes)> wrote;                // after each chunk
  std::function<void(const std::filesystem::path& shown)> made;  // a name that was not there
  std::function<void(const std::filesystem::path& shown)> file_done;
};

// Copies the file `name` of `from_dir` to `to_name` in `to_dir` (a link at `name` is followed; it
// must lead to a regular file), giving the copy the source's permission bits. The data is checked
// to be complete before the copy gets its name.
Status copy_file_at(int from_dir, const std::string& name, int to_dir, const std::string& to_name,
                    const std::filesystem::path& shown, const CopyRules& rules,
                    const CopyHooks& hooks = {});

// Makes `to_name` in `to_dir` a link with the target text of the link `name` of `from_dir`,
// replacing a file or link of that name in one rename.
Status copy_link_at(int from_dir, const std::string& name, int to_dir, const std::string& to_name,
                    const std::filesystem::path& shown, const CopyRules& rules,
                    const CopyHooks& hooks = {});

// Copies the folder `name` of `from_dir` (a link there is followed) with everything below it to
// `to_name` in `to_dir`, merging into folders that exist. Links below the top are never walked:
// they are copied by the rules. The first error ends the copy.
Status copy_tree_at(int from_dir, const std::string& name, int to_dir, const std::string& to_name,
                    const std::filesystem::path& shown, const CopyRules& rules,
                    const CopyHooks& hooks = {});

// Makes the folder `name` in `dir_fd` through `disk`; an existing folder is fine. `made` tells
// whether it is new.
Status make_folder_at(int dir_fd, const std::string& name, Disk& disk, bool& made);

// Makes the folder `path` with every missing ancestor (mode 0777 before the umask) through `disk`;
// existing folders are fine. `made` hears each folder that is new, outermost first.
Status make_folders(const std::filesystem::path& path, Disk& disk,
                    const std::function<void(const std::filesystem::path&)>& made = {});

}  // namespace lumo
