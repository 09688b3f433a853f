/*
 * Performs each card operation as the matching system call, and provides a test disk that fails
 * chosen calls. Disk::copy_range tries copy_file_range, then sendfile, then a buffered read and
 * write, stepping down only while the destination offset is still 0. FaultyDisk counts each
 * operation's calls under one mutex, and injected checks that count against a per-operation fault
 * window and a run-once hook. write and copy_range also draw on an optional byte budget before
 * passing the call to the wrapped disk.
 */
#include "fs/disk.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "posix/errno_text.h"
#include "posix/write_all.h"

namespace lumo {
namespace {

constexpr std::size_t kBufferSize = std::size_t{256} << 10;

// Errors by which a kernel copy says it cannot copy between these two files at all.
bool cannot_copy_here(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
         err == EPERM || err == ETXTBSY;
}

// Reads at most one buffer, writes everything read through `disk`, and returns the bytes read: 0
// at the end of input, or -1 with errno from the read or the write. The buffer is thread-local and
// sized on first use.
ssize_t read_then_write(Disk& disk, int in, int out, std::size_t count) {
  static thread_local std::vector<char> buffer;
  if (buffer.empty()) buffer.resize(kBufferSize);
  const ssize_t got = ::read(in, buffer.data(), std::min(count, buffer.size()));
  if (got <= 0) return got;
  if (Status put = write_all(disk, out, buffer.data(), static_cast<std::size_t>(got)); !put) {
    errno = put.error().code;
    return -1;
  }
  return got;
}

std::size_t index(DiskOp op) {
  return static_cast<std::size_t>(op);
}

}  // namespace

ssize_t Disk::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

ssize_t Disk::copy_range(int in, int out, std::size_t count, CopyMethod& method) {
  for (;;) {
    ssize_t n = -1;
    switch (method) {
      case CopyMethod::CopyRange:
        n = ::copy_file_range(in, nullptr, out, nullptr, count, 0);
        break;
      case CopyMethod::SendFile:
        n = ::sendfile(out, in, nullptr, count);
        break;
      case CopyMethod::ReadWrite:
        return read_then_write(*this, in, out, count);
    }
    if (n >= 0) return n;
    // Stepping down is only safe before any byte moved; the caller's offset tells.
    const int err = errno;
    // A failed lseek returns -1, which is not 0, so it also ends the call with the copy's errno.
    // Example: copy_file_range fails with EXDEV while out is at offset 0, so the method becomes
    // SendFile and the loop retries. If sendfile then fails with EINVAL, the method becomes
    // ReadWrite, which returns directly.
    if (!cannot_copy_here(err) || ::lseek(out, 0, SEEK_CUR) != 0) {
      errno = err;
      return -1;
    }
    // The new method is written back through the reference, so the caller's later chunks start
    // from it.
    method = method == CopyMethod::CopyRange ? CopyMethod::SendFile : CopyMethod::ReadWrite;
  }
}

int Disk::fsync(int fd) {
  return ::fsync(fd);
}

int Disk::close(UniqueFd& fd) {
  return fd.close_now();
}

int Disk::rename(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}

int Disk::mkdir(int dir_fd, const char* name, mode_t mode) {
  return ::mkdirat(dir_fd, name, mode);
}

Disk& real_disk() {
  static Disk disk;
  return disk;
}

Status write_all(Disk& disk, int fd, const void* data, std::size_t size) {
  return write_all_through([&disk](int to, const void* bytes,
                                   std::size_t count) { return disk.write(to, bytes, count); },
                           fd, data, size);
}

void FaultyDisk::fail(DiskOp op, int err, std::uint64_t nth, std::uint64_t times) {
  const std::lock_guard lock(mutex_);
  Fault& fault = faults_[index(op)];
  fault.err = err;
  // Counting starts from the calls already made. With 3 writes done, fail(Write, ENOSPC, 2, 2)
  // sets first to 5 and last to 6, so the fifth and sixth writes fail; an nth of 0 counts as 1.
  fault.first = calls_[index(op)] + std::max<std::uint64_t>(nth, 1);
  // last saturates at UINT64_MAX so fail_always cannot overflow. A times of 0 gives last = first -
  // 1, which no call can fall within.
  fault.last = times >= UINT64_MAX - fault.first ? UINT64_MAX : fault.first + times - 1;
}

void FaultyDisk::limit_written_bytes(std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  budgeted_ = true;
  budget_left_ = bytes;
}

void FaultyDisk::before(DiskOp op, std::uint64_t nth, std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  hooks_[index(op)] = {calls_[index(op)] + std::max<std::uint64_t>(nth, 1), std::move(hook)};
}

void FaultyDisk::clear() {
  const std::lock_guard lock(mutex_);
  calls_ = {};
  faults_ = {};
  hooks_ = {};
  failures_ = 0;
  // budget_left_ is left as it is; allowance ignores it while budgeted_ is false.
  budgeted_ = false;
}

std::uint64_t FaultyDisk::calls(DiskOp op) const {
  const std::lock_guard lock(mutex_);
  return calls_[index(op)];
}

std::uint64_t FaultyDisk::failures() const {
  const std::lock_guard lock(mutex_);
  return failures_;
}

int FaultyDisk::injected(DiskOp op) {
  std::unique_lock lock(mutex_);
  const std::uint64_t call = ++calls_[index(op)];
  Hook& hook = hooks_[index(op)];
  // The hook is taken out and cleared under the lock, then run with the lock released. It
  // therefore runs once, and it can call this disk's methods without blocking on the non-recursive
  // mutex.
  if (hook.at == call) {
    const std::function<void()> run = std::exchange(hook.run, nullptr);
    hook.at = 0;
    lock.unlock();
    if (run) run();
    lock.lock();
  }
  const Fault& fault = faults_[index(op)];
  // A first of 0 means no fault is set; a call fails only when its count lies within [first,
  // last].
  if (fault.first == 0 || call < fault.first || call > fault.last) return 0;
  ++failures_;
  return fault.err;
}

std::size_t FaultyDisk::allowance(std::size_t wanted) {
  const std::lock_guard lock(mutex_);
  if (!budgeted_) return wanted;
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, budget_left_));
}

void FaultyDisk::spent(ssize_t written) {
  const std::lock_guard lock(mutex_);
  if (budgeted_ && written > 0)
    budget_left_ -= std::min<std::uint64_t>(budget_left_, static_cast<std::uint64_t>(written));
}

ssize_t FaultyDisk::write(int fd, const void* data, std::size_t size) {
  if (const int err = injected(DiskOp::Write)) {
    errno = err;
    return -1;
  }
  const std::size_t allowed = allowance(size);
  // A spent budget fails the write with ENOSPC without touching the card, while a partly spent one
  // lets the inner disk write only what is left. Example: with 10 bytes left, a 16-byte write
  // writes 10; write_all then retries the rest and gets ENOSPC.
  if (allowed == 0 && size > 0) {
    const std::lock_guard lock(mutex_);
    ++failures_;
    errno = ENOSPC;
    return -1;
  }
  const ssize_t n = inner_.write(fd, data, allowed);
  spent(n);
  return n;
}

ssize_t FaultyDisk::copy_range(int in, int out, std::size_t count, CopyMethod& method) {
  if (const int err = injected(DiskOp::Write)) {
    errno = err;
    return -1;
  }
  const std::size_t allowed = allowance(count);
  if (allowed == 0 && count > 0) {
    const std::lock_guard lock(mutex_);
    ++failures_;
    errno = ENOSPC;
    return -1;
  }
  // The inner disk's buffered fallback must write through the real disk, not count twice here.
  const ssize_t n = inner_.copy_range(in, out, allowed, method);
  spent(n);
  return n;
}

int FaultyDisk::fsync(int fd) {
  if (const int err = injected(DiskOp::Fsync)) {
    errno = err;
    return -1;
  }
  return inner_.fsync(fd);
}

int FaultyDisk::close(UniqueFd& fd) {
  if (const int err = injected(DiskOp::Close)) {
    // The descriptor is gone either way, as with a real close that reports an error.
    fd.reset();
    errno = err;
    return -1;
  }
  return inner_.close(fd);
}

int FaultyDisk::rename(int from_dir, const char* from, int to_dir, const char* to) {
  if (const int err = injected(DiskOp::Rename)) {
    errno = err;
    return -1;
  }
  return inner_.rename(from_dir, from, to_dir, to);
}

int FaultyDisk::mkdir(int dir_fd, const char* name, mode_t mode) {
  if (const int err = injected(DiskOp::Mkdir)) {
    errno = err;
    return -1;
  }
  return inner_.mkdir(dir_fd, name, mode);
}

}  // namespace lumo
