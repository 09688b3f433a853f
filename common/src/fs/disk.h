// The calls by which a change reaches the card, behind one seam: the file-system layer makes every
// write, flush, close, rename and folder creation through a Disk, so a test can hand it a
// FaultyDisk and see what a full card, a failing flush or a move across file systems leaves.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "result.h"
#include "unique_fd.h"

namespace lumo {

enum class DiskOp : std::uint8_t { Write, Fsync, Close, Rename, Mkdir };
inline constexpr std::size_t kDiskOpCount = 5;

// How copy_range moves data; starts at CopyRange and steps down when the kernel cannot do it.
enum class CopyMethod : std::uint8_t { CopyRange, SendFile, ReadWrite };

// Each call behaves like the system call it names: -1 (or an errno) on failure with errno set.
class Disk {
 public:
  virtual ~Disk() = default;

  virtual ssize_t write(int fd, const void* data, std::size_t size);
  // Copies up to `count` bytes from `in` to `out` at their offsets, in the kernel where it can;
  // 0 at the end of `in`. Counts as a write.
  virtual ssize_t copy_range(int in, int out, std::size_t count, CopyMethod& method);
  virtual int fsync(int fd);
  // Closes and reports the close's result (a delayed write error can show up only there).
  virtual int close(UniqueFd& fd);
  virtual int rename(int from_dir, const char* from, int to_dir, const char* to);
  virtual int mkdir(int dir_fd, const char* name, mode_t mode);
};

// The real card. Stateless, shared by everyone.
Disk& real_disk();

// Writes every byte through `disk`, going on after short writes and EINTR. The error carries the
// errno (ENOSPC also for a write that took no byte).
Status write_all(Disk& disk, int fd, const void* data, std::size_t size);

// A Disk that fails chosen calls, for tests: the nth call of an operation (counted from 1 since
// the fault was set) and the `times - 1` calls after it fail with the given errno, and writes can
// be given a byte budget after which they fail with ENOSPC, as a card that fills up half way.
// Every other call goes to the wrapped disk. Safe to share between threads.
class FaultyDisk : public Disk {
 public:
  explicit FaultyDisk(Disk& inner = real_disk()) : inner_(inner) {}

  void fail(DiskOp op, int err, std::uint64_t nth = 1, std::uint64_t times = 1);
  void fail_always(DiskOp op, int err) { fail(op, err, 1, UINT64_MAX); }
  void limit_written_bytes(std::uint64_t bytes);
  // Runs `hook` just before the nth call of `op` (counted from 1 since set) goes ahead, once: for
  // a test that changes the card at an exact point of a run, as another program could.
  void before(DiskOp op, std::uint64_t nth, std::function<void()> hook);
  // Forgets every fault and count.
  void clear();

  // Calls of `op` made so far (failed ones included).
  std::uint64_t calls(DiskOp op) const;
  std::uint64_t failures() const;

  ssize_t write(int fd, const void* data, std::size_t size) override;
  ssize_t copy_range(int in, int out, std::size_t count, CopyMethod& method) override;
  int fsync(int fd) override;
  int close(UniqueFd& fd) override;
  int rename(int from_dir, const char* from, int to_dir, const char* to) override;
  int mkdir(int dir_fd, const char* name, mode_t mode) override;

 private:
  struct Fault {
    int err = 0;
    std::uint64_t first = 0;  // in calls of the op; 0: none
    std::uint64_t last = 0;
  };
  // Counts the call; the errno it must fail with, or 0.
  int injected(DiskOp op);
  // The bytes a write of `wanted` may still take before the budget runs out.
  std::size_t allowance(std::size_t wanted);
  void spent(ssize_t written);

  Disk& inner_;
  mutable std::mutex mutex_;
  std::array<std::uint64_t, kDiskOpCount> calls_{};
  std::array<Fault, kDiskOpCount> faults_{};
  struct Hook {
    std::uint64_t at = 0;  // in calls of the op; 0: none
    std::function<void()> run;
  };
  std::array<Hook, kDiskOpCount> hooks_{};
  std::uint64_t failures_ = 0;
  bool budgeted_ = false;
  std::uint64_t budget_left_ = 0;
};

}  // namespace lumo
