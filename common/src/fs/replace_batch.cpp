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

Result<UniqueFd> ReplaceBatch::create(int folder_fd) {
  if (count_ == kListItem) return errno_error(EOVERFLOW);
  const std::string temp = temp_name(count_);
  UniqueFd file(::openat(folder_fd, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return errno_error(errno);
  ++count_;
  return file;
}

Status ReplaceBatch::create_link(int folder_fd, const std::string& target) {
  if (count_ == kListItem) return errno_error(EOVERFLOW);
  if (::symlinkat(target.c_str(), folder_fd, temp_name(count_).c_str()) != 0)
    return errno_error(errno);
  ++count_;
  return Status::success();
}

Status ReplaceBatch::finish(UniqueFd& file, bool flush, std::uint32_t item) {
  if (flush && disk_.fsync(file.get()) != 0) return failure(item, "flush", errno);
  if (disk_.close(file) != 0) return failure(item, "write", errno);
  return Status::success();
}

Result<bool> ReplaceBatch::write_undo_list(std::size_t from) {
  replaces_.resize(count_, false);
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
  std::uint32_t folder_number = 0;
  for (std::size_t n = from; n < count_; ++n) {
    const auto item = static_cast<std::uint32_t>(n);
    if (Result<int> told = locate_(item, false, path, folder_number); !told)
      return failure(item, told.error().message, told.error().code);
    // By path: a folder on the way swapped for a link only misleads this look, and putting the
    // file in place, which opens the folders without following links, then fails.
    struct stat old {};
    if (!exists(root_fd_, path, &old)) continue;
    if (S_ISDIR(old.st_mode)) return failure(item, "replace " + path, EISDIR);
    replaces_[n] = true;
    records += path;
    records += '\0';
    records += aside_name(item);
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
  Result<bool> listed = write_undo_list(from);
  if (!listed) {
    if (from == 0 && listed_) {
      (void)::unlinkat(root_fd_, list_name(kUndoKind).c_str(), 0);
      listed_ = false;
    }
    return listed.error();
  }
  std::string path;
  std::uint32_t folder_number = 0;
  for (std::size_t n = from; n < count_; ++n) {
    const auto item = static_cast<std::uint32_t>(n);
    Result<int> folder = locate_(item, true, path, folder_number);
    if (!folder) {
      const Error error = failure(item, "open folder of " + path, folder.error().code);
      take_back(n, false);
      return error;
    }
    const std::string name = final_name(path);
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
  if (flush_folders) this->flush_folders(from);
  return Status::success();
}

void ReplaceBatch::flush_folders(std::size_t from) {
  std::vector<bool> flushed;  // by the caller's folder numbers
  std::string path;
  std::uint32_t folder_number = 0;
  for (std::size_t n = from; n < count_; ++n) {
    const auto item = static_cast<std::uint32_t>(n);
    if (!locate_(item, false, path, folder_number)) continue;
    if (folder_number < flushed.size() && flushed[folder_number]) continue;
    Result<int> folder = locate_(item, true, path, folder_number);
    if (!folder) continue;
    (void)disk_.fsync(*folder);  // a folder flush that fails is no failed write
    if (folder_number >= flushed.size()) flushed.resize(folder_number + std::size_t{1}, false);
    flushed[folder_number] = true;
  }
}

bool ReplaceBatch::take_back(std::size_t count, bool aside_too) {
  bool whole = true;
  std::string path;
  std::uint32_t folder_number = 0;
  for (std::size_t n = count + 1; n-- > 0;) {
    if (n == count && !aside_too) continue;
    if (n >= count_) continue;
    const auto item = static_cast<std::uint32_t>(n);
    Result<int> folder = locate_(item, true, path, folder_number);
    if (!folder) {
      whole = false;
      continue;
    }
    const std::string name = final_name(path);
    if (replaces_.size() > n && replaces_[n]) {
      // Over the new file, or into the empty name of the item that failed.
      if (disk_.rename(*folder, aside_name(item).c_str(), *folder, name.c_str()) != 0)
        whole = false;
    } else if (::unlinkat(*folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      // Gone already: a later item of the same name took its place and was taken back first.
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
  if (placed_ > 0 && !kept_) take_back(placed_, false);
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
  std::uint32_t folder_number = 0;
  for (std::size_t n = 0; n < count_ && listed_; ++n) {
    if (!replaces_[n]) continue;
    const auto item = static_cast<std::uint32_t>(n);
    Result<int> folder = locate_(item, true, path, folder_number);
    if (!folder || ::unlinkat(*folder, aside_name(item).c_str(), 0) != 0) all_removed = false;
  }
  if (listed_ && all_removed) (void)::unlinkat(root_fd_, list_name(kDoneKind).c_str(), 0);
  listed_ = false;
  return Status::success();
}

void ReplaceBatch::discard() {
  std::string path;
  std::uint32_t folder_number = 0;
  for (std::size_t n = placed_; n < count_; ++n) {
    Result<int> folder = locate_(static_cast<std::uint32_t>(n), true, path, folder_number);
    if (folder) (void)::unlinkat(*folder, temp_name(static_cast<std::uint32_t>(n)).c_str(), 0);
  }
  // The items not in place are gone.
  count_ = static_cast<std::uint32_t>(placed_);
  if (replaces_.size() > count_) replaces_.resize(count_);
}

bool finish_interrupted_batch(int dir_fd, const std::string& list_name) {
  const auto parsed = parse_temporary_name(list_name);
  if (!parsed || !is_undo_list_kind(parsed->kind)) return false;
  const bool finished = parsed->kind == kDoneKind;
  UniqueFd list(::openat(dir_fd, list_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!list.valid()) return false;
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
  // The end of the last whole record: a list cut short by a kill ends in part of one.
  char buffer[16 * 1024];
  std::uint64_t end = 0;
  std::uint64_t fields = 0;
  for (std::uint64_t offset = 0;;) {
    const ssize_t got = ::read(list.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\0' && ++fields % 2 == 0) end = offset + static_cast<std::uint64_t>(i) + 1;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  // The records from the last to the first: a run that put one name in place twice set the first
  // new file aside under the second's record, so the old file comes back last.
  std::string pending;  // the bytes from `at` not taken yet, ending with a field's NUL
  std::string aside;
  bool have_aside = false;
  const auto take = [&](std::string field) {
    if (!have_aside) {
      aside = std::move(field);
      have_aside = true;
      return;
    }
    have_aside = false;
    const auto parsed_aside = parse_temporary_name(aside);
    if (parsed_aside && is_set_aside_kind(parsed_aside->kind) &&
        aside.find('/') == std::string::npos)
      settle(field, aside);
  };
  for (std::uint64_t at = end;;) {
    if (!pending.empty()) {
      const std::size_t nul =
          pending.size() >= 2 ? pending.rfind('\0', pending.size() - 2) : std::string::npos;
      if (nul != std::string::npos || at == 0) {
        const std::size_t start = nul == std::string::npos ? 0 : nul + 1;
        std::string field = pending.substr(start, pending.size() - 1 - start);
        pending.resize(start);
        take(std::move(field));
        continue;
      }
    } else if (at == 0) {
      break;
    }
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, at));
    at -= size;
    for (std::size_t done = 0; done < size;) {
      const ssize_t got =
          ::pread(list.get(), buffer + done, size - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    pending.insert(0, buffer, size);
  }
  if (!whole) return false;
  return ::unlinkat(dir_fd, list_name.c_str(), 0) == 0;
}

}  // namespace lumo
