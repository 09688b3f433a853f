/*
 * Copies files, links and whole folders relative to open folder descriptors, and makes folders
 * along with their missing ancestors. copy_tree_at opens the source top and starts a FolderStack
 * on it. It then makes and opens the destination top and starts a second stack there; the two
 * stacks are pushed and popped together, so each destination level is the open counterpart of the
 * source level being listed. Each file goes through copy_file_named, which writes through a
 * Replacement under a temporary name, checks the sizes and then commits. Writes, renames and
 * folder creations all go through rules.disk, so a FaultyDisk can fail them.
 */
#include "fs/copy_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "posix/folder_stack.h"
#include "posix/process_umask.h"
#include "unique_fd.h"

namespace lumo {
namespace {

// The most bytes asked of one copy_range call; the loop calls again until it returns 0, so a
// larger file simply takes several calls.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// Joins the action, the shown path in quotes and errno's description into one text, and keeps
// `err` as the error's code.
Error failed(std::string_view what, const std::filesystem::path& shown, int err) {
  return make_error(std::string(what) + " '" + shown.native() + "': " + errno_description(err),
                    err);
}

}  // namespace

// `made` is cleared first so a failure never leaves it true from an earlier use; copy_tree_at
// reuses one flag for every folder.
Status make_folder_at(int dir_fd, const std::string& name, Disk& disk, bool& made) {
  made = false;
  if (disk.mkdir(dir_fd, name.c_str(), 0777) == 0) {
    made = true;
    return Status::success();
  }
  const int err = errno;
  struct stat info {};
  // An existing name is accepted only if it is itself a folder. Because fstatat does not follow, a
  // file or a link to a folder at `name` is reported as ENOTDIR rather than EEXIST.
  if (err == EEXIST && ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(info.st_mode))
    return Status::success();
  return make_error(
      "create folder " + name + ": " + errno_description(err == EEXIST ? ENOTDIR : err),
      err == EEXIST ? ENOTDIR : err);
}

// Collects the missing paths from the deepest up, then makes them outermost first. Example: for
// "/a/b/c" where only "/a" exists, missing is ["/a/b/c", "/a/b"], so "/a/b" is made before
// "/a/b/c".
Status make_folders(const std::filesystem::path& path, Disk& disk,
                    const std::function<void(const std::filesystem::path&)>& made) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = path;
  while (at.has_relative_path() && !at.has_filename()) at = at.parent_path();  // a trailing "/"
  struct stat info {};
  // The climb stops at the first path that exists or that fails stat for a reason other than
  // ENOENT; in that case the mkdir or the final stat reports the error.
  while (!at.empty() && ::stat(at.c_str(), &info) != 0 && errno == ENOENT) {
    missing.push_back(at);
    // A path with no relative part (such as "/") is its own parent, so the loop ends here instead
    // of repeating; a relative path ends when parent_path becomes empty.
    if (!at.has_relative_path()) break;
    at = at.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    bool is_new = false;
    if (Status status = make_folder_at(AT_FDCWD, it->native(), disk, is_new); !status)
      return failed("create folder", *it, status.error().code);
    if (is_new && made) made(*it);
  }
  // The final stat also catches a path that already existed as something other than a folder,
  // where the climb stopped without making anything.
  if (::stat(path.c_str(), &info) != 0) return failed("create folder", path, errno);
  if (!S_ISDIR(info.st_mode)) return failed("create folder", path, ENOTDIR);
  return Status::success();
}

namespace {

// copy_file_at, the copy's temporary name taken from the run's `names`.
Status copy_file_named(int from_dir, const std::string& name, int to_dir,
                       const std::string& to_name, const std::filesystem::path& shown,
                       const CopyRules& rules, const CopyHooks& hooks, TemporaryNames& names) {
  // Opened without O_NOFOLLOW, so a link at `name` is followed. The fstat below then judges the
  // target: a folder is refused with EISDIR and any other non-regular file with EINVAL.
  UniqueFd in(::openat(from_dir, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return failed("open", shown, errno);
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return failed("stat", shown, errno);
  if (!S_ISREG(source.st_mode))
    return failed("copy", shown, S_ISDIR(source.st_mode) ? EISDIR : EINVAL);
  const mode_t mode = source.st_mode & 07777;
  struct stat old {};
  // Whether the name was already taken decides later whether the mode is set and whether
  // hooks.made hears of it; a folder there is refused before anything is written.
  const bool existed = ::fstatat(to_dir, to_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISDIR(old.st_mode)) return failed("copy", shown, EISDIR);

  // Made writable for the owner; a copy the umask leaves that mode already has its own.
  const mode_t create_mode = mode | S_IWUSR;
  // Example: source 0644 gives create_mode 0644, which is equal, so the mode need not be set again
  // if the umask keeps it. Source 0444 gives create_mode 0644, which is not equal, so the copy
  // stays owner-writable while it is filled and is passed 0444 at commit.
  const bool made_with_mode = create_mode == mode && umask_keeps(mode, rules.umask);
  auto out = Replacement::begin(to_dir, to_name, names, create_mode, *rules.disk);
  if (!out) return failed("create", shown, out.error().code);
  // The method is passed by reference and kept across chunks, so once copy_range steps down, later
  // chunks use the lower method straight away.
  CopyMethod method = CopyMethod::CopyRange;
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = rules.disk->copy_range(in.get(), out->fd(), kChunk, method);
    if (n < 0) {
      // An interrupted call is retried; any other negative result ends the copy with its errno.
      if (errno == EINTR) continue;
      return failed("write", shown, errno);
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (hooks.wrote) hooks.wrote(static_cast<std::uint64_t>(n));
  }
  struct stat result {};
  if (::fstat(out->fd(), &result) != 0) return failed("stat", shown, errno);
  // The source changed while it was read, or the card kept fewer bytes than were written.
  if (copied != static_cast<std::uint64_t>(source.st_size) ||
      result.st_size != static_cast<off_t>(copied))
    return failed("verify", shown, EIO);
  // A new name: nothing there to take a mode from, and no need to look again.
  const std::optional<mode_t> set_mode =
      existed || !made_with_mode ? std::optional<mode_t>(mode) : std::nullopt;
  if (Status put = out->commit(rules.flush, set_mode, !existed); !put)
    return failed("write", shown, put.error().code);
  // The hooks run only after commit succeeded, so made and file_done never name a copy that
  // failed.
  if (!existed && hooks.made) hooks.made(shown);
  if (hooks.file_done) hooks.file_done(shown);
  return Status::success();
}

}  // namespace

// A lone copy gets its own TemporaryNames, while copy_tree_at shares one across every file of its
// run.
Status copy_file_at(int from_dir, const std::string& name, int to_dir, const std::string& to_name,
                    const std::filesystem::path& shown, const CopyRules& rules,
                    const CopyHooks& hooks) {
  TemporaryNames names("copy");
  return copy_file_named(from_dir, name, to_dir, to_name, shown, rules, hooks, names);
}

Status copy_link_at(int from_dir, const std::string& name, int to_dir, const std::string& to_name,
                    const std::filesystem::path& shown, const CopyRules& rules,
                    const CopyHooks& hooks) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(from_dir, name.c_str(), target.data(), target.size());
  if (n < 0) return failed("read link", shown, errno);
  // readlinkat adds no NUL and returns how many bytes it stored. A result that fills the whole
  // 4096-byte buffer may be cut short, so it is refused rather than copied truncated.
  if (static_cast<std::size_t>(n) >= target.size()) return failed("read link", shown, ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  struct stat old {};
  const bool existed = ::fstatat(to_dir, to_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISDIR(old.st_mode)) return failed("create link", shown, EISDIR);
  // The link is made under a temporary name and renamed over to_name, so the name holds either the
  // old entry or the complete new link. If the rename fails, the temporary link is removed and the
  // rename's errno is kept.
  const std::string temp = temporary_name("link");
  if (::symlinkat(target.c_str(), to_dir, temp.c_str()) != 0)
    return failed("create link", shown, errno);
  if (rules.disk->rename(to_dir, temp.c_str(), to_dir, to_name.c_str()) != 0) {
    const int err = errno;
    (void)::unlinkat(to_dir, temp.c_str(), 0);
    return failed("replace", shown, err);
  }
  if (!existed && hooks.made) hooks.made(shown);
  return Status::success();
}

Status copy_tree_at(int from_dir, const std::string& name, int to_dir, const std::string& to_name,
                    const std::filesystem::path& shown, const CopyRules& rules,
                    const CopyHooks& hooks) {
  auto source_top = DirHandle::open_at(from_dir, name, true);
  if (!source_top) return failed("open folder", shown, source_top.error().code);
  // The source's listing is read before the destination is made, so a destination inside the
  // source never shows up in what is copied.
  auto source_stack = FolderStack::start(std::move(*source_top), FolderStack::Links::Never);
  if (!source_stack) return source_stack.error();
  // One flag serves the top and every subfolder; make_folder_at resets it on each call.
  bool made = false;
  if (Status status = make_folder_at(to_dir, to_name, *rules.disk, made); !status)
    return failed("create folder", shown, status.error().code);
  if (made && hooks.made) hooks.made(shown);
  auto destination_top = DirHandle::open_at(to_dir, to_name, false);
  if (!destination_top) return failed("open folder", shown, destination_top.error().code);

  auto destination_stack =
      FolderStack::start(std::move(*destination_top), FolderStack::Links::Never);
  if (!destination_stack) return destination_stack.error();
  FolderStack& from = *source_stack;
  FolderStack& to = *destination_stack;
  // `at` follows the level being listed: it gains a name on each push and loses one on each pop,
  // so error texts and hooks name the right destination path.
  std::filesystem::path at = shown;
  TemporaryNames names("copy");

  while (!from.empty()) {
    const ListedName* entry = from.next_name();
    // A null entry means the current level is fully listed. Both stacks pop together so the
    // destination stays at the counterpart of the source level.
    if (entry == nullptr) {
      if (Status popped = from.pop(); !popped) return popped;
      if (Status popped = to.pop(); !popped) return popped;
      at = at.parent_path();
      continue;
    }
    const std::filesystem::path item = at / entry->name;
    unsigned char type = entry->type;
    // Where the listing gives no type, a non-following fstatat decides it. Anything that is
    // neither a folder nor a link is treated as regular, and copy_file_named refuses it if it is
    // not.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(from.fd(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("stat", item, errno);
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      if (Status status = make_folder_at(to.fd(), entry->name, *rules.disk, made); !status)
        return failed("create folder", item, status.error().code);
      if (made && hooks.made) hooks.made(item);
      const std::string child = entry->name;  // the push below reads a new listing
      if (Status pushed = from.push(child); !pushed) return pushed;
      if (Status pushed = to.push(child); !pushed) return pushed;
      at = item;
      continue;
    }
    // With links_as_links off, a link goes to copy_file_named, which follows it; a link to a
    // folder then fails with EISDIR instead of being walked.
    Status status =
        type == DT_LNK && rules.links_as_links
            ? copy_link_at(from.fd(), entry->name, to.fd(), entry->name, item, rules, hooks)
            : copy_file_named(from.fd(), entry->name, to.fd(), entry->name, item, rules, hooks,
                              names);
    if (!status) return status;
  }
  return Status::success();
}

}  // namespace lumo
