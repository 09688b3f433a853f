// Reaching a folder below the storage root so that nothing can lead a change outside it: every
// step is opened relative to the folder before it, and whether a folder lies inside another is
// decided by device and inode, never by comparing path texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/disk.h"
#include "result.h"
#include "unique_fd.h"

namespace lumo {

enum class LinkRule {
  Never,       // every component is opened with O_NOFOLLOW: a link anywhere is refused
  InsideRoot,  // a link to a folder is followed while the folder it reaches lies inside the root
  Anywhere,    // a link to a folder is followed wherever it leads, as listings and downloads do
};

// The error code and text for a folder that a link leads out of the root.
inline constexpr int kOutsideRootCode = EXDEV;
Error outside_root_error(const std::string& shown);

// One step of a walk beneath a folder: the folder `name` (one plain component) in the open folder
// `dir_fd`, never through a link (ELOOP or ENOTDIR), made first with mode 0777 (before the umask)
// through `disk` when it is missing and `create` is set; `made` tells whether this call made it.
Result<UniqueFd> open_folder_below(int dir_fd, const std::string& name, bool create,
                                   Disk& disk = real_disk(), bool* made = nullptr);

// Opens the folder reached from the open folder `root_fd` through `components` (plain names: not
// empty, no "/", not "." or "..", no NUL), making missing ones with mode 0777 (before the umask)
// through `disk` when `create` is set. Each step is opened relative to the one before, so a folder
// swapped for a link half way cannot move the walk elsewhere. With LinkRule::InsideRoot a step that
// is a link is checked by device and inode to reach a folder inside the root; one that leads
// outside fails with outside_root_error naming the components so far.
Result<UniqueFd> open_beneath(int root_fd, const std::vector<std::string>& components,
                              LinkRule links, bool create, Disk& disk = real_disk());
// The same from the root's path (links in the root's own path are followed).
Result<UniqueFd> open_beneath(const std::filesystem::path& root,
                              const std::vector<std::string>& components, LinkRule links,
                              bool create, Disk& disk = real_disk());

// The deepest folder that exists on the way from the open folder `root_fd` through `components`
// (reached as open_beneath reaches it, without making anything) and the names still missing
// below it, for a caller that makes them only once its checks passed.
struct ExistingPart {
  UniqueFd folder;
  std::vector<std::string> missing;
};
Result<ExistingPart> open_existing_beneath(int root_fd, const std::vector<std::string>& components,
                                           LinkRule links);

// Whether the open folders `a_fd` and `b_fd` are one folder, by device and inode.
bool same_folder(int a_fd, int b_fd);

// Whether the open folder `folder_fd` is the folder `root_fd` or lies below it, found by climbing
// ".." from it and comparing device and inode with the root at each step; mount points are
// climbed through like any other folder.
Result<bool> contains(int root_fd, int folder_fd);
// Whether `path` (links followed; for anything other than a folder, the folder holding it) is
// `root` or lies below it. A path that does not exist is not inside.
bool contains(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether the path text `path` is `root` or lies below it, comparing whole components after "."
// and ".." are resolved by their text; links are not looked at. For deciding what a path names
// (an app folder, a reply's relative path), never for keeping a change inside the root: that is
// open_beneath's and contains' work.
bool lexically_within(const std::filesystem::path& root, const std::filesystem::path& path);

// The names of `path`'s components below `root` after "." and ".." are resolved by their text (as
// lexically_within compares them), for open_beneath; nothing when `path` does not lie below
// `root`, and no names for `root` itself.
std::optional<std::vector<std::string>> names_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& path);

// A path below a root folder split into its folder's path (empty: the root itself) and its final
// name, by its last "/".
std::pair<std::string, std::string> split_parent(const std::string& path);

}  // namespace lumo
