/*
 * Makes, reads back and commits temporary files beside their targets. Names are built from a
 * prefix, the kind, the process id and 16 hex digits. temporary_name builds one from given or
 * random digits; TemporaryNames keeps the fixed part and counts up from a random start.
 * parse_temporary_name recovers the kind and owning process from such a name. Replacement::begin
 * opens a new temporary file exclusively, write fills it, and commit optionally copies the old
 * file's mode and owner, flushes, closes and renames it over the name. A Replacement destroyed
 * before commit removes its temporary file.
 */
#include "fs/replace_beside.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "posix/errno_text.h"

namespace lumo {
namespace {

constexpr std::string_view kPrefix = ".lumo-";

// When getrandom cannot deliver all 8 bytes without blocking, the steady clock is mixed with a
// counter shifted into the high bits, so two calls in the same tick still differ.
std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<std::uint64_t> counter{0};
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (++counter << 48);
  }
  return bits;
}

// Empty text fails, so an empty kind, pid or digit string is rejected.
bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string temporary_name(std::string_view kind) {
  return temporary_name(kind, random_bits());
}

std::uint64_t temporary_digits() {
  return random_bits();
}

// Process 42 with digits 255 gives the tail "-42-00000000000000ff". The kind is inserted as given.
std::string temporary_name(std::string_view kind, std::uint64_t digits) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%ld-%016llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(digits));
  std::string name(kPrefix);
  name += kind;
  name += tail;
  return name;
}

// Builds a name with digits 0 and cuts the 16 hex characters, leaving ".lumo-<kind>-<pid>-";
// name() appends digits padded to 16.
TemporaryNames::TemporaryNames(std::string_view kind)
    : prefix_(temporary_name(kind, 0)), digits_(random_bits()) {
  prefix_.resize(prefix_.size() - 16);
}

std::string TemporaryNames::next() {
  return name(digits_++);
}

std::string TemporaryNames::name(std::uint64_t digits) const {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digits));
  return prefix_ + hex;
}

// The kind must be lowercase letters, the pid at most 9 digits (so it fits in pid_t), and the tail
// exactly 16 lowercase hex digits. The older upload form reports owner 0.
std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !all_of(name.substr(0, dash), is_lower))
    return std::nullopt;
  const std::string_view kind = name.substr(0, dash);
  name.remove_prefix(dash + 1);
  const std::size_t second = name.find('-');
  if (second == std::string_view::npos) {
    // The older upload form: ".lumo-upload-<16 hex digits>".
    if (kind == "upload" && name.size() == 16 && all_of(name, is_hex))
      return TemporaryName{std::string(kind), 0};
    return std::nullopt;
  }
  const std::string_view pid = name.substr(0, second);
  const std::string_view random = name.substr(second + 1);
  if (!all_of(pid, is_digit) || pid.size() > 9 || random.size() != 16 || !all_of(random, is_hex))
    return std::nullopt;
  pid_t owner = 0;
  for (const char c : pid) owner = owner * 10 + (c - '0');
  return TemporaryName{std::string(kind), owner};
}

Result<Replacement> Replacement::begin(int dir_fd, std::string name, std::string_view kind,
                                       mode_t create_mode, Disk& disk) {
  TemporaryNames names(kind);
  return begin(dir_fd, std::move(name), names, create_mode, disk);
}

Result<Replacement> Replacement::begin(int dir_fd, std::string name, TemporaryNames& names,
                                       mode_t create_mode, Disk& disk) {
  // Only a single plain entry name is accepted; ".", ".." and anything with a slash or NUL could
  // point elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return os_error("write " + name, EINVAL);
  // A name that already exists moves on to the next digits, up to 16 tries; any other open error
  // ends at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = names.next();
    UniqueFd file(::openat(dir_fd, temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
    if (file.valid())
      return Replacement(dir_fd, std::move(name), std::move(temp), std::move(file), disk);
    if (errno != EEXIST) return os_error("create temporary file for " + name, errno);
  }
  return os_error("create temporary file for " + name, EEXIST);
}

Replacement::Replacement(Replacement&& other) noexcept
    : dir_fd_(other.dir_fd_),
      name_(std::move(other.name_)),
      temp_(std::exchange(other.temp_, {})),
      file_(std::move(other.file_)),
      disk_(other.disk_) {}

// The file is closed before its name is unlinked. temp_ is empty after a commit or a move, so
// nothing is removed then.
Replacement::~Replacement() {
  file_.reset();
  if (!temp_.empty()) (void)::unlinkat(dir_fd_, temp_.c_str(), 0);
}

Error Replacement::failure(std::string_view step, int err) const {
  return os_error(std::string(step) + " " + name_, err);
}

Status Replacement::write(const void* data, std::size_t size) {
  if (Status put = write_all(*disk_, file_.get(), data, size); !put)
    return failure("write", put.error().code);
  return Status::success();
}

Status Replacement::commit(Flush flush, std::optional<mode_t> mode, bool name_was_free) {
  struct stat old {};
  // A link at the name is not "replacing": the rename swaps out the link itself, and the link's
  // target's metadata is not copied.
  const bool replacing = !name_was_free &&
                         ::fstatat(dir_fd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                         !S_ISLNK(old.st_mode);
  if (replacing && S_ISDIR(old.st_mode)) return failure("replace", EISDIR);
  // Best effort: FAT cards keep no modes or owners, and only root may give a file away.
  if (mode) {
    (void)::fchmod(file_.get(), *mode);
  } else if (replacing && S_ISREG(old.st_mode)) {
    (void)::fchmod(file_.get(), old.st_mode & 07777);
    struct stat mine {};
    if (::fstat(file_.get(), &mine) == 0 &&
        (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid))
      (void)::fchown(file_.get(), old.st_uid, old.st_gid);
  }
  // Replacing always flushes, so an existing file is never exchanged for data that is not yet on
  // disk.
  const bool flushed = flush == Flush::Always || replacing;
  if (flushed && disk_->fsync(file_.get()) != 0) return failure("flush", errno);
  if (disk_->close(file_) != 0) return failure("close", errno);
  if (disk_->rename(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0)
    return failure("replace", errno);
  // Clearing the name stops the destructor from unlinking it.
  temp_.clear();
  // The new file is in place; the folder's flush only makes the rename itself durable, and some
  // file systems refuse it (EINVAL), so it is not a failed write. A copy of a file that stays
  // where it was is not flushed at all: thousands of folder flushes would cost more than the copy.
  if (flushed) (void)disk_->fsync(dir_fd_);
  return Status::success();
}

Status replace_file(int dir_fd, const std::string& name, std::string_view contents,
                    std::string_view kind, Disk& disk) {
  // 0644 is the mode before the umask; Flush::Always makes the write durable even for a new name.
  auto file = Replacement::begin(dir_fd, name, kind, 0644, disk);
  if (!file) return file.error();
  if (Status written = file->write(contents); !written) return written;
  return file->commit(Flush::Always);
}

}  // namespace lumo
