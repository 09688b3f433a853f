#include "fs/replace_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "fs/beneath.h"
#include "fs/replace_beside.h"
#include "posix/errno_text.h"

namespace lumo {
namespace {

constexpr std::string_view kAsideKind = "old";
constexpr std::string_view kUndoKind = "undo";
constexpr std::string_view kDoneKind = "done";
// The list's digits: the run's number with an item number no item has.
constexpr std::uint64_t kListItem = 0xFFFFFFFFu;
// Undo list records are written in pieces of about this size.
constexpr std::size_t kListChunk = 64 * 1024;

std::string final_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists(int dir_fd, const std::string& name, struct stat* info = nullptr) {
  struct stat ignored {};
  return ::fstatat(dir_fd, name.c_str(), info != nullptr ? info : &ignored, AT_SYMLINK_NOFOLLOW) ==
         0;
}

}  // namespace

bool is_set_aside_kind(std::string_view kind) {
  return kind == kAsideKind;
}

bool is_undo_list_kind(std::string_view kind) {
  return kind == kUndoKind || kind == kDoneKind;
}

ReplaceBatch::ReplaceBatch(int root_fd, std::string_view kind, Locate locate, Disk& disk)
    : root_fd_(root_fd),
      kind_(kind),
      locate_(std::move(locate)),
      disk_(disk),
      run_(temporary_digits() & 0xFFFFFFFFu) {
  // temporary_name's form, worked out once: the digits are appended per item.
  prefix_ = temporary_name(kind_, 0);
  prefix_.resize(prefix_.size() - 16);
}

ReplaceBatch::~ReplaceBatch() {
  if (placed_ > 0 && !kept_) undo();
  discard();
}

std::string ReplaceBatch::temp_name(std::uint32_t item) const {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>((run_ << 32) | item));
  return prefix_ + digits;
}

std::string ReplaceBatch::aside_name(std::uint32_t item) const {
  return temporary_name(kAsideKind, (run_ << 32) | item);
}

std::string ReplaceBatch::list_name(std::string_view kind) const {
  return temporary_name(kind, (run_ << 32) | kListItem);
}

Error ReplaceBatch::failure(std::uint32_t item, const std::string& what, int code) {
  failed_item_ = item;
  return os_error(what, code);
}

Result<UniqueFd> ReplaceBatch::create(int folder_fd, std::uint32_t item, std::uint32_t folder) {
  const std::string temp = temp_name(item);
  UniqueFd file(::openat(folder_fd, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return errno_error(errno);
  items_.push_back({folder, item});
  return file;
}

Status ReplaceBatch::create_link(int folder_fd, std::uint32_t item, const std::string& target,
                                 std::uint32_t folder) {
  if (::symlinkat(target.c_str(), folder_fd, temp_name(item).c_str()) != 0)
    return errno_error(errno);
  items_.push_back({folder, item});
  return Status::success();
}

Status ReplaceBatch::finish(UniqueFd& file, bool flush, std::uint32_t item) {
  if (flush && disk_.fsync(file.get()) != 0) return failure(item, "flush", errno);
  if (disk_.close(file) != 0) return failure(item, "write", errno);
  return Status::success();
}

Result<bool> ReplaceBatch::write_undo_list(std::size_t from) {
  replaces_.resize(items_.size(), false);
  UniqueFd list;
  const std::string name = list_name(kUndoKind);
  std::string records;
  const auto write_out = [&]() -> Status {
    if (!list.valid()) {
      const int fresh = listed_ ? O_APPEND : O_CREAT | O_EXCL;
      list.reset(::openat(root_fd_, name.c_str(), O_WRONLY | fresh | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!list.valid()) return os_error("create undo list", errno);
      listed_ = true;
    }
    if (Status put = write_all(disk_, list.get(), records.data(), records.size()); !put)
      return os_error("write undo list", put.error().code);
    records.clear();
    return Status::success();
  };
  std::string path;
  for (std::size_t n = from; n < items_.size(); ++n) {
    Result<int> folder = locate_(items_[n].item, path);
    if (!folder) return failure(items_[n].item, "open folder of " + path, folder.error().code);
    struct stat old {};
    if (!exists(*folder, final_name(path), &old)) continue;
    if (S_ISDIR(old.st_mode)) return failure(items_[n].item, "replace " + path, EISDIR);
    replaces_[n] = true;
    records += path;
    records += '\0';
    records += aside_name(items_[n].item);
    records += '\0';
    if (records.size() >= kListChunk) {
      if (Status put = write_out(); !put) return put.error();
    }
  }
  if (!records.empty()) {
    if (Status put = write_out(); !put) return put.error();
  }
  if (!list.valid()) return listed_;
  // The list is on the card, under its name, before the first old file moves.
  if (disk_.fsync(list.get()) != 0) return os_error("flush undo list", errno);
  if (disk_.close(list) != 0) return os_error("write undo list", errno);
  (void)disk_.fsync(root_fd_);
  return true;
}

Status ReplaceBatch::place(bool flush_folders) {
  const std::size_t from = placed_;
  std::stable_sort(items_.begin() + static_cast<std::ptrdiff_t>(from), items_.end(),
                   [](const Item& a, const Item& b) { return a.folder < b.folder; });
  Result<bool> listed = write_undo_list(from);
  if (!listed) {
    if (from == 0 && listed_) {
      (void)::unlinkat(root_fd_, list_name(kUndoKind).c_str(), 0);
      listed_ = false;
    }
    return listed.error();
  }
  std::string path;
  std::string previous_folder;
  UniqueFd to_flush;  // the folder whose files went in last, while `flush_folders`
  for (std::size_t n = from; n < items_.size(); ++n) {
    const std::uint32_t item = items_[n].item;
    Result<int> folder = locate_(item, path);
    if (!folder) {
      const Error error = failure(item, "open folder of " + path, folder.error().code);
      take_back(n, false);
      return error;
    }
    const std::string name = final_name(path);
    const std::string folder_path = path.substr(0, path.size() - name.size());
    if (flush_folders && (n == from || folder_path != previous_folder)) {
      if (to_flush.valid()) (void)disk_.fsync(to_flush.get());
      to_flush.reset(::fcntl(*folder, F_DUPFD_CLOEXEC, 0));
    }
    previous_folder = folder_path;
    if (replaces_[n] &&
        disk_.rename(*folder, name.c_str(), *folder, aside_name(item).c_str()) != 0) {
      const Error error = failure(item, "replace " + path, errno);
      take_back(n, false);
      return error;
    }
    if (disk_.rename(*folder, temp_name(item).c_str(), *folder, name.c_str()) != 0) {
      const Error error = failure(item, "replace " + path, errno);
      take_back(n, replaces_[n]);
      return error;
    }
    placed_ = n + 1;
  }
  if (to_flush.valid()) (void)disk_.fsync(to_flush.get());
  return Status::success();
}

bool ReplaceBatch::take_back(std::size_t count, bool aside_too) {
  bool whole = true;
  std::string path;
  for (std::size_t n = count + 1; n-- > 0;) {
    if (n == count && !aside_too) continue;
    if (n >= items_.size()) continue;
    const std::uint32_t item = items_[n].item;
    Result<int> folder = locate_(item, path);
    if (!folder) {
      whole = false;
      continue;
    }
    const std::string name = final_name(path);
    if (replaces_.size() > n && replaces_[n]) {
      // Over the new file, or into the empty name of the item that failed.
      if (disk_.rename(*folder, aside_name(item).c_str(), *folder, name.c_str()) != 0)
        whole = false;
    } else if (::unlinkat(*folder, name.c_str(), 0) != 0) {
      whole = false;
    }
  }
  placed_ = 0;
  // With an old file still aside, the list stays for the sweep to finish the job.
  if (whole && listed_) {
    (void)::unlinkat(root_fd_, list_name(kUndoKind).c_str(), 0);
    listed_ = false;
  }
  return whole;
}

void ReplaceBatch::undo() {
  if (placed_ > 0) take_back(placed_, false);
}

Status ReplaceBatch::keep() {
  if (listed_) {
    if (disk_.rename(root_fd_, list_name(kUndoKind).c_str(), root_fd_,
                     list_name(kDoneKind).c_str()) != 0) {
      const int code = errno;
      undo();
      return os_error("finish undo list", code);
    }
    (void)disk_.fsync(root_fd_);
  }
  kept_ = true;
  bool all_removed = true;
  std::string path;
  for (std::size_t n = 0; n < items_.size() && listed_; ++n) {
    if (!replaces_[n]) continue;
    Result<int> folder = locate_(items_[n].item, path);
    if (!folder || ::unlinkat(*folder, aside_name(items_[n].item).c_str(), 0) != 0)
      all_removed = false;
  }
  if (listed_ && all_removed) (void)::unlinkat(root_fd_, list_name(kDoneKind).c_str(), 0);
  listed_ = false;
  items_.clear();
  replaces_.clear();
  placed_ = 0;
  return Status::success();
}

void ReplaceBatch::discard() {
  std::string path;
  for (std::size_t n = placed_; n < items_.size(); ++n) {
    Result<int> folder = locate_(items_[n].item, path);
    if (folder) (void)::unlinkat(*folder, temp_name(items_[n].item).c_str(), 0);
  }
  items_.clear();
  replaces_.clear();
}

bool finish_interrupted_batch(int dir_fd, const std::string& list_name) {
  const auto parsed = parse_temporary_name(list_name);
  if (!parsed || !is_undo_list_kind(parsed->kind)) return false;
  const bool finished = parsed->kind == kDoneKind;
  UniqueFd list(::openat(dir_fd, list_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!list.valid()) return false;
  std::string pending;
  std::vector<std::string> fields;
  bool whole = true;
  const auto settle = [&](const std::string& path, const std::string& aside) {
    std::vector<std::string> components;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
      components.push_back(path.substr(start, slash - start));
    const std::string name = path.substr(start);
    auto folder = open_beneath(dir_fd, components, LinkRule::Never, false);
    if (!folder) {
      if (folder.error().code != ENOENT) whole = false;
      return;
    }
    if (!exists(folder->get(), aside)) return;
    if (finished && exists(folder->get(), name)) {
      if (::unlinkat(folder->get(), aside.c_str(), 0) != 0) whole = false;
    } else if (real_disk().rename(folder->get(), aside.c_str(), folder->get(), name.c_str()) != 0) {
      whole = false;
    }
  };
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(list.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t used = 0;
    for (std::size_t end; (end = pending.find('\0', used)) != std::string::npos; used = end + 1) {
      fields.push_back(pending.substr(used, end - used));
      if (fields.size() == 2) {
        const auto aside = parse_temporary_name(fields[1]);
        if (aside && is_set_aside_kind(aside->kind) && fields[1].find('/') == std::string::npos)
          settle(fields[0], fields[1]);
        fields.clear();
      }
    }
    pending.erase(0, used);
  }
  if (!whole) return false;
  return ::unlinkat(dir_fd, list_name.c_str(), 0) == 0;
}

}  // namespace lumo
