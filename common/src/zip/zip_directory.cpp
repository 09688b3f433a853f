#include "zip/zip_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "posix/errno_text.h"

namespace lumo {
namespace {

constexpr std::uint64_t kEndRecord = 22;
constexpr std::uint64_t kSearchedTail = 16 * 1024;  // what libarchive searches for the end record
constexpr std::uint64_t kLocator = 20;
constexpr std::uint64_t kZip64EndRecord = 56;
constexpr std::uint64_t kLongestZip64EndRecord = 16 * 1024;
constexpr std::uint64_t kRecordHead = 46;

std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void put_little_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads `size` bytes at `offset`; false on a short read or an error (left in errno).
bool read_exactly(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

Error damaged(const std::string& why) {
  return make_error("damaged central directory: " + why);
}

// The ZIP64 end record the locator at `locator` names, checked as libarchive checks it; nothing
// when it would not use it.
std::optional<ZipDirectory> zip64_directory(int fd, const unsigned char* locator,
                                            std::uint64_t* record_offset) {
  if (little_endian(locator + 4, 4) != 0 || little_endian(locator + 16, 4) != 1)
    return std::nullopt;
  const std::uint64_t offset = little_endian(locator + 8, 8);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  unsigned char record[kZip64EndRecord];
  if (!read_exactly(fd, record, sizeof record, offset)) return std::nullopt;
  const std::uint64_t length = little_endian(record + 4, 8);
  if (length > kLongestZip64EndRecord || length + 12 < kZip64EndRecord ||
      length + 12 > kLongestZip64EndRecord)
    return std::nullopt;
  // The whole record must be there.
  unsigned char last = 0;
  if (!read_exactly(fd, &last, 1, offset + length + 11)) return std::nullopt;
  if (little_endian(record + 16, 4) != 0 || little_endian(record + 20, 4) != 0 ||
      little_endian(record + 24, 8) != little_endian(record + 32, 8))
    return std::nullopt;
  ZipDirectory directory;
  directory.zip64 = true;
  directory.entries = little_endian(record + 32, 8);
  directory.size = little_endian(record + 40, 8);
  directory.declared_offset = little_endian(record + 48, 8);
  directory.start = directory.declared_offset;
  *record_offset = offset;
  return directory;
}

// Reads a file front to back in blocks, handing out short runs of bytes.
class BlockReader {
 public:
  explicit BlockReader(int fd) : fd_(fd), block_(64 * 1024) {}

  // `size` bytes at `offset` (at most a block), or null with errno set (0: the file ended).
  const unsigned char* at(std::uint64_t offset, std::size_t size) {
    if (offset < start_ || offset + size > start_ + length_) {
      start_ = offset;
      length_ = 0;
      for (;;) {
        const ssize_t got = ::pread(fd_, block_.data(), block_.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return nullptr;
        length_ = static_cast<std::size_t>(got);
        break;
      }
      if (length_ < size) {
        errno = 0;
        return nullptr;
      }
    }
    return block_.data() + (offset - start_);
  }

 private:
  int fd_;
  std::vector<unsigned char> block_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

}  // namespace

Result<std::optional<ZipDirectory>> find_zip_directory(int fd, std::uint64_t file_size) {
  if (file_size == 0) return std::optional<ZipDirectory>();
  const std::uint64_t tail = std::min(file_size, kSearchedTail);
  std::vector<unsigned char> buffer(tail);
  if (!read_exactly(fd, buffer.data(), buffer.size(), file_size - tail))
    return os_error("read end of archive", errno != 0 ? errno : EIO);
  // The last end record, at neither the very start of the searched tail (libarchive does not look
  // there) nor closer than a whole record to the end.
  std::uint64_t at = 0;
  for (std::uint64_t i = tail >= kEndRecord ? tail - kEndRecord : 0; i > 0; --i) {
    if (std::memcmp(buffer.data() + i, "PK\x05\x06", 4) == 0) {
      at = i;
      break;
    }
  }
  if (at == 0) return std::optional<ZipDirectory>();
  const unsigned char* end = buffer.data() + at;
  const std::uint64_t end_offset = file_size - tail + at;

  std::uint64_t zip64_record = 0;
  std::optional<ZipDirectory> directory;
  if (at >= kLocator && std::memcmp(end - kLocator, "PK\x06\x07", 4) == 0)
    directory = zip64_directory(fd, end - kLocator, &zip64_record);
  if (directory) {
    // The records run from the stated start up to the ZIP64 end record.
    if (directory->start > zip64_record || directory->size > zip64_record - directory->start)
      return damaged("it overlaps the end records");
    return directory;
  }

  const std::uint64_t disk = little_endian(end + 4, 2);
  const std::uint64_t size = little_endian(end + 12, 4);
  const std::uint64_t offset = little_endian(end + 16, 4);
  // libarchive's checks of a plain end record, its 32-bit sum included.
  if (disk != 0 || little_endian(end + 6, 2) != disk ||
      little_endian(end + 10, 2) != little_endian(end + 8, 2) ||
      static_cast<std::uint32_t>(offset + size) > end_offset)
    return std::optional<ZipDirectory>();
  // The records end where the end record starts; the stated offset is less by the length of
  // whatever was put in front of the archive (a self-extractor's program).
  if (size > end_offset || offset > end_offset - size) return damaged("it overlaps the end record");
  ZipDirectory plain;
  plain.entries = little_endian(end + 10, 2);
  plain.size = size;
  plain.declared_offset = offset;
  plain.start = end_offset - size;
  return std::optional<ZipDirectory>(plain);
}

Result<std::vector<DirectoryWindow>> cut_zip_directory(int fd, const ZipDirectory& directory,
                                                       const WindowLimits& limits) {
  std::vector<DirectoryWindow> windows(1, DirectoryWindow{directory.start, 0, 0});
  BlockReader reader(fd);
  const std::uint64_t end = directory.start + directory.size;
  std::uint64_t entries = 0;
  for (std::uint64_t at = directory.start; at < end;) {
    if (end - at < kRecordHead) return damaged("a record runs past its end");
    const unsigned char* head = reader.at(at, kRecordHead);
    if (head == nullptr) {
      if (errno != 0) return os_error("read central directory", errno);
      return damaged("the file ends inside it");
    }
    if (std::memcmp(head, "PK\x01\x02", 4) != 0) return damaged("a record has no signature");
    const std::uint64_t length = kRecordHead + little_endian(head + 28, 2) +
                                 little_endian(head + 30, 2) + little_endian(head + 32, 2);
    if (length > end - at) return damaged("a record runs past its end");
    DirectoryWindow* window = &windows.back();
    if (window->entries > 0 &&
        (window->entries >= limits.entries || window->size + length > limits.bytes)) {
      windows.push_back(DirectoryWindow{at, 0, 0});
      window = &windows.back();
    }
    window->size += length;
    ++window->entries;
    ++entries;
    at += length;
  }
  // Without ZIP64 the end record holds the count modulo 65,536.
  const std::uint64_t counted = directory.zip64 ? entries : entries & 0xFFFF;
  if (counted != directory.entries) return damaged("it holds another number of entries");
  return windows;
}

std::string window_end_records(const ZipDirectory& directory, const DirectoryWindow& window) {
  std::string out;
  if (directory.zip64) {
    const std::uint64_t record = directory.start + window.size;
    out += "PK\x06\x06";
    put_little_endian(out, kZip64EndRecord - 12, 8);
    put_little_endian(out, 45, 2);  // made by and needed: version 4.5
    put_little_endian(out, 45, 2);
    put_little_endian(out, 0, 4);  // this disk, the directory's disk
    put_little_endian(out, 0, 4);
    put_little_endian(out, window.entries, 8);
    put_little_endian(out, window.entries, 8);
    put_little_endian(out, window.size, 8);
    put_little_endian(out, directory.declared_offset, 8);
    out += "PK\x06\x07";
    put_little_endian(out, 0, 4);
    put_little_endian(out, record, 8);
    put_little_endian(out, 1, 4);  // disks
  }
  out += "PK\x05\x06";
  put_little_endian(out, 0, 2);
  put_little_endian(out, 0, 2);
  const std::uint64_t count = directory.zip64 ? 0xFFFF : window.entries;
  put_little_endian(out, count, 2);
  put_little_endian(out, count, 2);
  put_little_endian(out, directory.zip64 ? 0xFFFFFFFF : window.size, 4);
  put_little_endian(out, directory.zip64 ? 0xFFFFFFFF : directory.declared_offset, 4);
  put_little_endian(out, 0, 2);  // no comment
  return out;
}

}  // namespace lumo
