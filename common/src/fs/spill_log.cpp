/*
 * Records are stored as a 4-byte length (lowest byte first), the record's bytes, then the same
 * length again. This lets next read the leading length and previous read the trailing one. append
 * packs framed records into memory_ until limit_ would be passed, then writes the whole buffer to
 * a file made on first need. Positions below spilled_ are in the file, the rest in memory_. read
 * serves file positions through one cached window of up to kWindow bytes.
 */
#include "fs/spill_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/replace_beside.h"
#include "posix/errno_text.h"

namespace lumo {
namespace {

// Each record is framed by its length at both ends, so it can be found from either edge.
constexpr std::size_t kFrame = 4;
// The most file bytes kept in window_; any single read larger than this goes straight to the
// caller's buffer instead.
constexpr std::size_t kWindow = 64 * 1024;

// Example: a length of 300 (0x012C) is written as the bytes 0x2C, 0x01, 0x00, 0x00.
void put_length(std::string& out, std::uint32_t size) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
}

std::uint32_t get_length(const char* in) {
  std::uint32_t size = 0;
  // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
  // higher bits.
  for (int i = 0; i < 4; ++i)
    size |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return size;
}

}  // namespace

// The limit is at least 8 bytes, the frames of an empty record. With memory 0, an empty record
// still fits the buffer, and any longer one goes straight to the file.
SpillLog::SpillLog(int dir_fd, Disk& disk, std::size_t memory)
    : dir_fd_(dir_fd), disk_(disk), limit_(std::max<std::size_t>(memory, 2 * kFrame)) {}

Status SpillLog::make_file() {
  file_.reset(::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file_.valid()) return Status::success();
  // No files without names here (FAT): a temporary name, gone again at once.
  const std::string name = temporary_name("spill");
  file_.reset(
      ::openat(dir_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file_.valid()) return os_error("create spill file", errno);
  if (::unlinkat(dir_fd_, name.c_str(), 0) != 0) {
    const int code = errno;
    file_.reset();
    return os_error("create spill file", code);
  }
  return Status::success();
}

Status SpillLog::spill(const char* data, std::size_t size) {
  // Flushing an empty buffer makes no file, so spilled() stays false until real bytes are written.
  if (size == 0) return Status::success();
  if (!file_.valid()) {
    if (Status made = make_file(); !made) return made;
  }
  if (Status put = write_all(disk_, file_.get(), data, size); !put)
    return os_error("write spill file", put.error().code);
  // spilled_ grows only after the whole write succeeded, so positions below it always lie in the
  // file.
  spilled_ += size;
  return Status::success();
}

Status SpillLog::append(std::string_view record) {
  // Keeps the framed size within 32 bits, so the length fields and the size_t arithmetic below
  // cannot wrap.
  if (record.size() > UINT32_MAX - 2 * kFrame) return os_error("write spill file", EFBIG);
  const std::size_t framed = record.size() + 2 * kFrame;
  // Example with a 256 KiB limit and 250 KiB held: a 10 KiB record flushes the buffer and then
  // fits in it. A 300 KiB record flushes the buffer and is then written on its own.
  if (memory_.size() + framed > limit_) {
    // The file takes the buffer, then the record when it would not fit even an empty one.
    if (Status put = spill(memory_.data(), memory_.size()); !put) return put;
    memory_.clear();
    if (framed > limit_) {
      // The frames and the record are built as one string so they go to the file in a single
      // spill.
      std::string whole;
      whole.reserve(framed);
      put_length(whole, static_cast<std::uint32_t>(record.size()));
      whole += record;
      put_length(whole, static_cast<std::uint32_t>(record.size()));
      if (Status put = spill(whole.data(), whole.size()); !put) return put;
      ++records_;
      return Status::success();
    }
  }
  if (memory_.capacity() < limit_) memory_.reserve(limit_);
  put_length(memory_, static_cast<std::uint32_t>(record.size()));
  memory_ += record;
  put_length(memory_, static_cast<std::uint32_t>(record.size()));
  ++records_;
  return Status::success();
}

Status SpillLog::read(std::uint64_t at, char* out, std::size_t size, bool backward) {
  if (at + size > end()) return os_error("read spill file", EIO);
  if (at >= spilled_) {
    std::memcpy(out, memory_.data() + (at - spilled_), size);
    return Status::success();
  }
  // A record lies wholly in the file or wholly in memory.
  if (at + size > spilled_) return os_error("read spill file", EIO);
  if (at < window_at_ || at + size > window_at_ + window_.size()) {
    if (size > kWindow) {
      window_.clear();
      window_at_ = 0;
      for (std::size_t done = 0; done < size;) {
        const ssize_t got =
            ::pread(file_.get(), out + done, size - done, static_cast<off_t>(at + done));
        // A read interrupted by a signal is retried. End of file before all bytes arrive is
        // reported as EIO.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return os_error("read spill file", got < 0 ? errno : EIO);
        done += static_cast<std::size_t>(got);
      }
      return Status::success();
    }
    std::uint64_t start = at;
    // Backward reads place the window so it ends at this record's end, so the records before it
    // are already cached. Example: at 100000 and size 4 give a start of 34468.
    if (backward) start = at + size > kWindow ? at + size - kWindow : 0;
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, spilled_ - start));
    window_.resize(length);
    for (std::size_t done = 0; done < length;) {
      const ssize_t got = ::pread(file_.get(), window_.data() + done, length - done,
                                  static_cast<off_t>(start + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // An empty window makes the next read miss and fetch again rather than use bytes only
        // partly read.
        window_.clear();
        return os_error("read spill file", got < 0 ? errno : EIO);
      }
      done += static_cast<std::size_t>(got);
    }
    window_at_ = start;
  }
  std::memcpy(out, window_.data() + (at - window_at_), size);
  return Status::success();
}

Result<bool> SpillLog::next(std::uint64_t& at, std::string& record) {
  if (at >= end()) return false;
  char length[kFrame];
  if (Status got = read(at, length, kFrame, false); !got) return got.error();
  const std::uint32_t size = get_length(length);
  // A length damaged on disk cannot make read go past end(): read's bounds check turns it into
  // EIO.
  record.resize(size);
  if (Status got = read(at + kFrame, record.data(), size, false); !got) return got.error();
  at += size + 2 * kFrame;
  return true;
}

Result<bool> SpillLog::previous(std::uint64_t& at, std::string& record) {
  if (at == 0) return false;
  // Fewer than 8 bytes before `at` cannot hold even an empty record's two frames.
  if (at < 2 * kFrame) return os_error("read spill file", EIO);
  char length[kFrame];
  if (Status got = read(at - kFrame, length, kFrame, true); !got) return got.error();
  const std::uint32_t size = get_length(length);
  // This stops `at` from wrapping below 0 when a trailing length is larger than everything before
  // it.
  if (at < size + 2 * kFrame) return os_error("read spill file", EIO);
  at -= size + 2 * kFrame;
  record.resize(size);
  if (Status got = read(at + kFrame, record.data(), size, true); !got) return got.error();
  return true;
}

}  // namespace lumo
