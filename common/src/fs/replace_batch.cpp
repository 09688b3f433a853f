/*
 * Keeps only a compact record per item in a SpillLog: a varint folder number, the path, a NUL and
 * the note. Each record is added before the item's temporary file is made, under a name derived
 * from the run and the item number. place() works from the log in slices. It first lists each old
 * file it will move aside in an undo list, then renames old files aside and new files in, grouped
 * by folder. Item counters are paired with byte positions in the log (placed_/placed_end_,
 * unplaced_/unplaced_at_), so take_back reads backward from the end of the placed records and
 * discard reads forward from the first unplaced one. keep() renames the list to its done kind
 * before removing old files, and finish_interrupted_batch replays a list that a killed run left
 * behind.
 */
#include "fs/replace_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "fs/beneath.h"
#include "fs/replace_beside.h"
#include "posix/errno_text.h"

namespace lumo {
namespace {

// These kinds name the set-aside files, the live undo list and the finished list; the two
// is_*_kind functions below match against them.
constexpr std::string_view kAsideKind = "old";
constexpr std::string_view kUndoKind = "undo";
constexpr std::string_view kDoneKind = "done";
// The list's digits: the run's number with an item number no item has.
constexpr std::uint64_t kListItem = 0xFFFFFFFFu;
// Undo list records are written in pieces of about this size.
constexpr std::size_t kListChunk = 64 * 1024;

// Works like lstat: a link counts as existing and is described as itself. The stat result is
// written out only when the caller asks for it.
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

// Slot is four uint32_t fields, so 1 MiB of memory allows 65536 slots; the floor of 2 keeps slices
// useful when memory is tiny. run_ keeps 32 bits so that run_ << 32 | item fits in 64 bits.
ReplaceBatch::ReplaceBatch(int root_fd, std::string_view kind, OpenFolder open_folder, Disk& disk,
                           std::size_t memory)
    : root_fd_(root_fd),
      open_folder_(std::move(open_folder)),
      disk_(disk),
      log_(root_fd, disk, memory),
      slice_items_(std::max<std::size_t>(memory / sizeof(Slot), 2)),
      slice_memory_(memory),
      run_(temporary_digits() & 0xFFFFFFFFu),
      names_(kind) {}

// If the batch was placed but not kept, it is taken back first; discard() then removes any
// temporary files still unplaced.
ReplaceBatch::~ReplaceBatch() {
  if (placed_ > 0 && !kept_) undo();
  discard();
}

// The run is in the high half and the item in the low half: run 0x1234, item 5 gives
// 0x0000123400000005. The aside name reuses these digits under the "old" kind.
std::string ReplaceBatch::temp_name(std::uint32_t item) const {
  return names_.name((run_ << 32) | item);
}

std::string ReplaceBatch::aside_name(std::uint32_t item) const {
  return temporary_name(kAsideKind, (run_ << 32) | item);
}

// Uses the item number kListItem, which add() never hands out, so the list cannot share digits
// with an item.
std::string ReplaceBatch::list_name(std::string_view kind) const {
  return temporary_name(kind, (run_ << 32) | kListItem);
}

// Saves the path and note of the failing item for failed_path()/failed_note() and returns the
// error itself.
Error ReplaceBatch::failure(const Record& item, const std::string& what, int code) {
  failed_path_ = item.path;
  failed_note_ = item.note;
  return os_error(what, code);
}

// A record: the folder's number in as few bytes as it takes, the path, NUL, the note.
Status ReplaceBatch::add(std::string_view path, std::uint32_t folder, std::string_view note) {
  // Refusing item number kListItem keeps items from colliding with the list's digits. The folder
  // number is stored low 7 bits first, with the high bit set on every byte except the last: 300
  // becomes 0xAC 0x02.
  if (count_ == kListItem) return errno_error(EOVERFLOW);
  record_.clear();
  for (; folder >= 0x80; folder >>= 7) record_ += static_cast<char>((folder & 0x7F) | 0x80);
  record_ += static_cast<char>(folder);
  record_ += path;
  record_ += '\0';
  record_ += note;
  return log_.append(record_);
}

// Reads at most five varint bytes (shifts 0 to 28), stopping at the first byte with the high bit
// clear. The note runs to the end of the record, but the path must end in a NUL; a record without
// one is reported as EIO.
Status ReplaceBatch::parse(std::string_view bytes, Record& out) {
  out.folder = 0;
  std::size_t i = 0;
  for (int shift = 0; i < bytes.size() && shift < 32; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[i++]);
    out.folder |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  const std::size_t nul = bytes.find('\0', i);
  if (nul == std::string_view::npos) return os_error("read spill file", EIO);
  out.path.assign(bytes.substr(i, nul - i));
  out.note.assign(bytes.substr(nul + 1));
  return Status::success();
}

// If the log has no record where one is expected, that is reported as EIO. The raw bytes stay in
// record_, and place() copies them into slice_bytes_.
Status ReplaceBatch::read_next(std::uint64_t& at, Record& out) {
  Result<bool> read = log_.next(at, record_);
  if (!read) return read.error();
  if (!*read) return os_error("read spill file", EIO);
  return parse(record_, out);
}

std::string_view ReplaceBatch::slot_bytes(const Slot& slot) const {
  return std::string_view(slice_bytes_).substr(slot.offset, slot.size);
}

Status ReplaceBatch::read_previous(std::uint64_t& at, Record& out) {
  Result<bool> read = log_.previous(at, record_);
  if (!read) return read.error();
  if (!*read) return os_error("read spill file", EIO);
  return parse(record_, out);
}

// O_EXCL with O_NOFOLLOW fails on a leftover file or link under the temporary name instead of
// reusing it, and the mode is masked to 0777. new_folder_ grows only for new-folder items; items
// past its end count as not new.
Result<UniqueFd> ReplaceBatch::create(int folder_fd, std::string_view path, std::uint32_t folder,
                                      std::string_view note, NewBatchFile how) {
  if (Status noted = add(path, folder, note); !noted) return noted.error();
  const std::string temp = temp_name(count_);
  UniqueFd file(::openat(folder_fd, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, how.mode & 0777));
  if (!file.valid()) return errno_error(errno);
  if (how.in_new_folder) {
    new_folder_.resize(count_ + 1, false);
    new_folder_[count_] = true;
  }
  ++count_;
  return file;
}

Status ReplaceBatch::create_link(int folder_fd, std::string_view path, std::uint32_t folder,
                                 const std::string& target, std::string_view note) {
  if (Status noted = add(path, folder, note); !noted) return noted.error();
  if (::symlinkat(target.c_str(), folder_fd, temp_name(count_).c_str()) != 0)
    return errno_error(errno);
  ++count_;
  return Status::success();
}

// Errors are reported as a failed flush or a failed write, so a caller treats them like any write
// error.
Status ReplaceBatch::finish(UniqueFd& file, bool flush) {
  if (flush && disk_.fsync(file.get()) != 0) return os_error("flush", errno);
  if (disk_.close(file) != 0) return os_error("write", errno);
  return Status::success();
}

// Each entry is two NUL-ended fields: the final path, then the aside name. Entries are written
// about 64 KiB at a time. The first write of a run creates the list with O_EXCL, and later place()
// calls append to it. If nothing new is listed, the result tells whether an earlier list exists.
Result<bool> ReplaceBatch::write_undo_list(std::uint32_t from, std::uint64_t at) {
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
  Record& item = scratch_;
  for (std::uint32_t n = from; n < count_; ++n) {
    if (Status read = read_next(at, item); !read) return read.error();
    // An item in a folder made by this run cannot have an old file, so no fstatat is needed.
    if (n < new_folder_.size() && new_folder_[n]) continue;
    // By path: a folder on the way swapped for a link only misleads this look, and putting the
    // file in place, which opens the folders without following links, then fails.
    struct stat old {};
    if (!exists(root_fd_, item.path, &old)) continue;
    // A folder cannot be moved aside and back like a file, so place() fails before any rename.
    if (S_ISDIR(old.st_mode)) return failure(item, "replace " + item.path, EISDIR);
    replaces_[n] = true;
    records += item.path;
    records += '\0';
    records += aside_name(n);
    records += '\0';
    if (records.size() >= kListChunk) {
      if (Status put = write_out(); !put) return put.error();
    }
  }
  if (!records.empty()) {
    if (Status put = write_out(); !put) return put.error();
  }
  // The list is flushed, closed, and then the root is flushed, so both the list's contents and its
  // name are durable before any old file moves.
  if (!list.valid()) return listed_;
  // The list is on the card, under its name, before the first old file moves.
  if (disk_.fsync(list.get()) != 0) return os_error("flush undo list", errno);
  if (disk_.close(list) != 0) return os_error("write undo list", errno);
  (void)disk_.fsync(root_fd_);
  return true;
}

// Both renames stay within one folder. aside_moved tells fail_back whether the first rename
// happened, so that item's old file is restored even though its new file never arrived.
Status ReplaceBatch::place_one(std::uint32_t item, const Record& record, bool& aside_moved) {
  aside_moved = false;
  const auto [parent, name] = split_parent(record.path);
  Result<int> folder = open_folder_(parent);
  if (!folder) return failure(record, "open folder of " + record.path, folder.error().code);
  if (replaces_[item] &&
      disk_.rename(*folder, name.c_str(), *folder, aside_name(item).c_str()) != 0)
    return failure(record, "replace " + record.path, errno);
  aside_moved = replaces_[item];
  if (disk_.rename(*folder, temp_name(item).c_str(), *folder, name.c_str()) != 0)
    return failure(record, "replace " + record.path, errno);
  return Status::success();
}

// from/from_at resume after items placed by earlier calls. A failed list write removes the list
// only on the first call, because items placed earlier still depend on it.
Status ReplaceBatch::place(bool flush_folders) {
  const std::uint32_t from = placed_;
  const std::uint64_t from_at = placed_end_;
  Result<bool> listed = write_undo_list(from, from_at);
  if (!listed) {
    if (from == 0) remove_undo_list();
    return listed.error();
  }
  Record& record = scratch_;
  std::uint64_t at = from_at;
  for (std::uint32_t start = from; start < count_;) {
    // The records of a slice are kept in memory while it goes in: read once, in any order.
    slice_.clear();
    slice_bytes_.clear();
    std::uint32_t n = start;
    // A slice ends at the first of three limits: the items run out, the slots are full, or the
    // record bytes reach the memory budget.
    for (; n < count_ && slice_.size() < slice_items_ && slice_bytes_.size() < slice_memory_; ++n) {
      if (Status read = read_next(at, record); !read) {
        slice_.clear();
        // Nothing of this slice has moved yet; start equals placed_, and unplaced_at_ equals
        // placed_end_ here, so only earlier slices are taken back.
        fail_back(start, unplaced_at_, 0, false);
        return failure(record, read.error().message, read.error().code);
      }
      slice_.push_back({record.folder, n, static_cast<std::uint32_t>(slice_bytes_.size()),
                        static_cast<std::uint32_t>(record_.size())});
      slice_bytes_ += record_;
    }
    // A folder's items together; items of one name keep their order (a folder's number never
    // goes down).
    std::stable_sort(slice_.begin(), slice_.end(),
                     [](const Slot& a, const Slot& b) { return a.folder < b.folder; });
    for (std::size_t k = 0; k < slice_.size(); ++k) {
      bool aside_moved = false;
      Status put = parse(slot_bytes(slice_[k]), record);
      if (put) put = place_one(slice_[k].item, record, aside_moved);
      if (!put) {
        const Error error = put.error();
        fail_back(start, unplaced_at_, k, aside_moved);
        return error;
      }
    }
    // Once a whole slice is in, its items count as placed and drop out of what discard() would
    // remove.
    placed_ = n;
    placed_end_ = at;
    unplaced_ = n;
    unplaced_at_ = at;
    start = n;
  }
  slice_.clear();
  slice_bytes_.clear();
  if (flush_folders) this->flush_folders(from, from_at);
  return Status::success();
}

// Walks the slice's slots backward, the reverse of the order they went in. With done 3 and
// aside_too set, k runs 3, 2, 1, 0, and only slot 3, the failed item, has just its old file
// restored. Earlier slices are then taken back from the log.
void ReplaceBatch::fail_back(std::uint32_t count, std::uint64_t at, std::size_t done,
                             bool aside_too) {
  bool whole = true;
  Record record;
  for (std::size_t k = done + (aside_too ? 1 : 0); k-- > 0;) {
    if (!parse(slot_bytes(slice_[k]), record) || !take_back_one(slice_[k].item, record, k == done))
      whole = false;
  }
  slice_.clear();
  slice_bytes_.clear();
  if (!take_back(count, at)) whole = false;
  // With an old file still aside, the list stays for the sweep to finish the job.
  if (whole) remove_undo_list();
}

// A replaced item's old file is renamed over the new one. An item that replaced nothing has its
// new file unlinked, and ENOENT counts as success.
bool ReplaceBatch::take_back_one(std::uint32_t item, const Record& record, bool aside_only) {
  const bool replaced = replaces_.size() > item && replaces_[item];
  if (aside_only && !replaced) return true;
  const auto [parent, name] = split_parent(record.path);
  Result<int> folder = open_folder_(parent);
  if (!folder) return false;
  if (replaced) {
    // Over the new file, or into the empty name of the item that failed.
    return disk_.rename(*folder, aside_name(item).c_str(), *folder, name.c_str()) == 0;
  }
  // Gone already: a later item of the same name took its place and was taken back first.
  return ::unlinkat(*folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

// Reads records backward, item count−1 down to 0, so a later item of the same name is taken back
// before the earlier one. A log read failure returns at once and leaves placed_ unchanged.
bool ReplaceBatch::take_back(std::uint32_t count, std::uint64_t at) {
  bool whole = true;
  Record record;
  for (std::uint32_t n = count; n-- > 0;) {
    if (!read_previous(at, record)) return false;
    if (!take_back_one(n, record, false)) whole = false;
  }
  placed_ = 0;
  placed_end_ = 0;
  return whole;
}

// Flushes each caller folder number once; items sharing a number are assumed to share a folder.
void ReplaceBatch::flush_folders(std::uint32_t from, std::uint64_t at) {
  std::vector<bool> flushed;  // by the caller's folder numbers
  Record& record = scratch_;
  for (std::uint32_t n = from; n < count_; ++n) {
    if (!read_next(at, record)) return;
    if (record.folder < flushed.size() && flushed[record.folder]) continue;
    Result<int> folder = open_folder_(split_parent(record.path).first);
    if (!folder) continue;
    (void)disk_.fsync(*folder);  // a folder flush that fails is no failed write
    if (record.folder >= flushed.size()) flushed.resize(record.folder + std::size_t{1}, false);
    flushed[record.folder] = true;
  }
}

// The list is removed only when every item came back; otherwise it stays for the sweep.
void ReplaceBatch::undo() {
  if (placed_ == 0 || kept_) return;
  if (take_back(placed_, placed_end_)) remove_undo_list();
}

void ReplaceBatch::remove_undo_list() {
  if (!listed_) return;
  (void)::unlinkat(root_fd_, list_name(kUndoKind).c_str(), 0);
  listed_ = false;
}

// The list is renamed to the done kind before any old file is removed. A list found after a kill
// is then treated as finished, and old files are removed rather than restored. If the rename
// fails, the batch is taken back.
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
  // Setting kept_ stops the destructor from undoing the batch. The placed items are the first
  // placed_ records, so the log is read from 0.
  kept_ = true;
  bool all_removed = true;
  Record& record = scratch_;
  std::uint64_t at = 0;
  for (std::uint32_t n = 0; n < placed_ && listed_; ++n) {
    if (!read_next(at, record)) {
      all_removed = false;
      break;
    }
    if (!replaces_[n]) continue;
    Result<int> folder = open_folder_(split_parent(record.path).first);
    if (!folder || ::unlinkat(*folder, aside_name(n).c_str(), 0) != 0) all_removed = false;
  }
  // If any old file could not be removed, the done list stays so the sweep can finish. keep()
  // still returns success.
  if (listed_ && all_removed) (void)::unlinkat(root_fd_, list_name(kDoneKind).c_str(), 0);
  listed_ = false;
  return Status::success();
}

// Unlinks the temporary names of items from unplaced_ on and then marks all of them handled, so a
// second call does nothing.
void ReplaceBatch::discard() {
  Record& record = scratch_;
  std::uint64_t at = unplaced_at_;
  for (std::uint32_t n = unplaced_; n < count_; ++n) {
    if (!read_next(at, record)) break;
    Result<int> folder = open_folder_(split_parent(record.path).first);
    if (folder) (void)::unlinkat(*folder, temp_name(n).c_str(), 0);
  }
  unplaced_ = count_;
  unplaced_at_ = log_.end();
}

// Only list names of the undo or done kind are handled. The file holds path/aside pairs, each
// field ended by a NUL.
bool finish_interrupted_batch(int dir_fd, const std::string& list_name) {
  const auto parsed = parse_temporary_name(list_name);
  if (!parsed || !is_undo_list_kind(parsed->kind)) return false;
  const bool finished = parsed->kind == kDoneKind;
  UniqueFd list(::openat(dir_fd, list_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!list.valid()) return false;
  bool whole = true;
  // Splits the path into folder components and the last name and opens the folder beneath `dir_fd`
  // without links. A missing folder or a missing aside file means nothing is left to do. A
  // finished run with the name present removes the aside file; otherwise the aside file is renamed
  // back to the name.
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
      // Every second NUL closes a pair. In "a\0old1\0b\0ol" the end falls after "old1\0", and the
      // cut-off tail is ignored.
      if (buffer[i] == '\0' && ++fields % 2 == 0) end = offset + static_cast<std::uint64_t>(i) + 1;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  // The records from the last to the first: a run that put one name in place twice set the first
  // new file aside under the second's record, so the old file comes back last.
  std::string pending;  // the bytes from `at` not taken yet, ending with a field's NUL
  std::string aside;
  bool have_aside = false;
  // Reading backward, a pair yields its aside name first and its path second. Only an "old" kind
  // aside name with no slash is acted on, so every rename stays within the opened folder.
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
      // Looks for the NUL before the field's own final NUL. When there is none and the start of
      // the file is reached, the field starts at offset 0.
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
    // Earlier bytes are prepended, so `pending` always holds a contiguous stretch that ends where
    // the previous read began.
    pending.insert(0, buffer, size);
  }
  if (!whole) return false;
  // The list is removed only when every pair was settled; otherwise a later sweep tries again.
  return ::unlinkat(dir_fd, list_name.c_str(), 0) == 0;
}

}  // namespace lumo
