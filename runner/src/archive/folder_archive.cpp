#include "archive/folder_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "archive/deflate_pool.h"
#include "archive/zip_records.h"

#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "posix/folder_stack.h"
#include "posix/freed_memory.h"
#include "posix/write_all.h"
#include "sys_path.h"
#include "unique_fd.h"
#include "utf8_text.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Archive bytes reach the sink in blocks of this size.
constexpr std::size_t kOutputBlock = 64 * 1024;
// Files up to this size are read whole and compressed ahead, at most this many entries and input
// bytes at a time; bigger files are read in blocks, with at most a few blocks in flight.
constexpr std::size_t kWholeEntryMax = 1024 * 1024;
constexpr std::size_t kWindowEntries = 256;
constexpr std::size_t kWindowBytes = 4 * 1024 * 1024;
constexpr std::size_t kStreamBlock = 1024 * 1024;
constexpr std::size_t kSmallestStreamBlock = 256 * 1024;
constexpr std::size_t kBlocksInFlight = 6;
constexpr std::size_t kMaxNameBytes = 0xffff;
// Files opened ahead of the one being added, their first blocks read ahead by the kernel.
constexpr std::size_t kFilesReadAhead = 8;

// Entry names are UTF-8 with "/" as the only separator.
std::string entry_text(std::string_view name) {
  std::string text = lossy_utf8(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A listed file, opened so that a pipe or a device swapped in after the listing can never block
// the worker.
Result<UniqueFd> open_item(const FolderItem& item) {
  UniqueFd fd(
      ::openat(item.dir_fd, item.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os_error(item.entry_name, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(item.entry_name, errno);
  if (!S_ISREG(st.st_mode)) return make_error(item.entry_name + ": no longer a file");
  return fd;
}

std::string relative_prefix(const fs::path& dir, const fs::path& base) {
  const fs::path rel = dir.lexically_relative(base);
  if (rel.empty() || rel == ".") return {};
  return entry_text(rel.generic_string()) + "/";
}

Error nul_in_path() {
  return make_error("path holds a NUL byte");
}

Error too_large() {
  return make_error("Large file option has not been set");
}

// The blocks a file too big to be read whole is compressed in. The next entry can only start once
// the file's last blocks are compressed, so a file of a few blocks is cut finer to give every
// helper a share of them. It depends on the listed size alone: the archive's bytes do not depend
// on the cores.
std::size_t stream_block_size(std::uint64_t listed, std::size_t head) {
  const std::uint64_t quarter = (listed / 4 + 0xffff) & ~std::uint64_t{0xffff};
  const std::size_t size = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(quarter, kSmallestStreamBlock, kStreamBlock));
  // A file that grew past the size read whole after it was listed keeps what was read as its
  // first block.
  return std::max(size, head);
}

// Reads from `fd` until `block` holds `size` bytes or the file ends.
Status fill(int fd, Bytes& block, std::size_t size, const std::string& shown) {
  std::size_t used = block.size();
  block.resize(size);
  while (used < block.size()) {
    const ssize_t n = ::read(fd, block.data() + used, block.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(shown, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  block.resize(used);
  return Status::success();
}

// Reads up to `limit` bytes, fewer when the file ends first. The buffer starts one byte over the
// `expected` length, so a file that kept it is read into one allocation of its own size: entries
// wait in the window by the hundred, and their spare capacity would count nowhere. A file that
// grew past it (or reports no length, as /proc files do) gets a buffer that at least doubles.
Result<Bytes> read_up_to(int fd, std::size_t limit, std::size_t expected,
                         const std::string& shown) {
  Bytes data(std::min(limit, expected + 1));
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (data.size() >= limit) break;
      data.resize(std::min(limit, std::max<std::size_t>(16 * 1024, used * 2)));
    }
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(shown, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  if (data.capacity() - used > used / 8) data.shrink_to_fit();
  return data;
}

}  // namespace

Status FdArchiveSink::write(const void* data, std::size_t size) {
  return write_all(fd_, data, size);
}

Status walk_folder(const fs::path& dir, const fs::path& base, const FolderVisitor& visitor) {
  const auto checked = SysPath::from(dir);
  if (!checked) return nul_in_path();
  auto top = DirHandle::open(checked->path());
  if (!top) return os_error(dir.string(), top.error().code);
  auto started = FolderStack::start(std::move(*top), FolderStack::Links::Follow);
  if (!started) return started.error();
  FolderStack stack = std::move(*started);
  std::string prefix = relative_prefix(dir, base);
  std::vector<std::size_t> prefix_lengths;  // the prefix of each folder above the deepest
  while (!stack.empty()) {
    const ListedName* entry = stack.next_name();
    if (entry == nullptr) {
      if (stack.depth() == 1) break;
      if (Status s = stack.pop(); !s) return s;
      prefix.resize(prefix_lengths.back());
      prefix_lengths.pop_back();
      continue;
    }
    const int dir_fd = stack.fd();
    FolderItem item;
    item.dir_fd = dir_fd;
    item.name = entry->name;
    struct stat st {};
    if (::fstatat(dir_fd, entry->name.c_str(), &st, 0) != 0) {
      const int err = errno;
      // A dangling link is left out; anything else that cannot be read fails the walk.
      struct stat lst {};
      if (::fstatat(dir_fd, entry->name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(lst.st_mode))
        continue;
      return os_error(prefix + entry_text(entry->name), err);
    }
    if (S_ISREG(st.st_mode)) {
      item.entry_name = prefix + entry_text(entry->name);
      item.size = static_cast<std::uint64_t>(st.st_size);
      if (Status s = visitor(item); !s) return s;
    } else if (S_ISDIR(st.st_mode)) {
      if (stack.on_branch(folder_id(st))) continue;  // link cycle
      item.is_dir = true;
      item.entry_name = prefix + entry_text(entry->name) + "/";
      if (Status s = visitor(item); !s) return s;
      if (Status s = stack.push(entry->name); !s) return s;
      prefix_lengths.push_back(prefix.size());
      prefix = std::move(item.entry_name);
    }
  }
  return Status::success();
}

Status check_folder_archivable(const fs::path& folder) {
  return walk_folder(folder, folder, [](const FolderItem& item) -> Status {
    if (item.is_dir) return Status::success();
    if (item.size > kMaxZipEntrySize) return too_large();
    auto fd = open_item(item);
    if (!fd) return fd.error();
    return Status::success();
  });
}

struct ZipWriter::Impl {
  // An entry whose data is read ahead of the output, waiting for its turn.
  struct Queued {
    std::string name;
    std::shared_ptr<DeflateJob> job;  // none for a folder
    std::size_t input = 0;
  };

  ArchiveSink* sink = nullptr;
  DeflatePool pool{DeflatePool::helpers_for_this_machine()};
  std::string out;      // archive bytes not yet handed to the sink
  std::string central;  // the central directory, built as entries end
  std::uint64_t offset = 0;
  std::uint64_t entries = 0;
  std::deque<Queued> queued;
  std::size_t queued_input = 0;
  std::optional<Error> failure;  // the writer is unusable from the first error on

  Status fail(Error error) {
    if (!failure) failure = std::move(error);
    return *failure;
  }

  Status emit(bool force = false) {
    if (out.size() < kOutputBlock && !force) return Status::success();
    if (out.empty()) return Status::success();
    Status s = sink->write(out.data(), out.size());
    offset += out.size();
    out.clear();
    if (!s) return fail(s.error());
    return s;
  }

  std::uint64_t position() const { return offset + out.size(); }

  Status append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const std::size_t n = std::min(size, kOutputBlock - out.size());
      out.append(bytes, n);
      bytes += n;
      size -= n;
      if (Status s = emit(); !s) return s;
    }
    return Status::success();
  }

  Status write_directory(const std::string& name) {
    ++entries;
    zip_records::append_central_directory(central, name, position());
    zip_records::append_local_directory(out, name);
    return emit();
  }

  Status end_file(const std::string& name, std::uint64_t start, const zip_records::EntryEnd& end) {
    ++entries;
    zip_records::append_data_descriptor(out, end);
    zip_records::append_central_file(central, name, start, end);
    return emit();
  }

  // Writes the oldest queued entry, waiting for its compression.
  Status write_front() {
    Queued q = std::move(queued.front());
    queued.pop_front();
    queued_input -= q.input;
    if (!q.job) return write_directory(q.name);
    pool.wait(*q.job);
    if (!q.job->ok) return fail(make_error(q.name + ": compression failed"));
    const std::uint64_t start = position();
    zip_records::append_local_file(out, q.name);
    if (Status s = append(q.job->output.data(), q.job->output.size()); !s) return s;
    return end_file(q.name, start,
                    {static_cast<std::uint32_t>(q.job->crc), q.job->output.size(), q.input});
  }

  // Writes what is ready, and waits for more while the window is over its bounds.
  Status drain(bool all) {
    while (!queued.empty()) {
      const bool over = queued.size() > kWindowEntries || queued_input > kWindowBytes;
      const Queued& q = queued.front();
      if (!all && !over && q.job && !pool.finished(*q.job)) break;
      if (Status s = write_front(); !s) return s;
    }
    return Status::success();
  }

  // A file small enough to be read whole goes into the window and is compressed on a helper; a
  // bigger one is sent on this thread once the window is empty, its blocks compressed ahead on the
  // helpers.
  Status add_file(const std::string& name, int fd, const std::string& shown, std::uint64_t listed) {
    if (failure) return *failure;
    if (name.size() > kMaxNameBytes) return fail(make_error(shown + ": name too long"));
    Bytes head;
    if (listed <= kWholeEntryMax) {
      auto read = read_up_to(fd, kWholeEntryMax + 1, static_cast<std::size_t>(listed), shown);
      if (!read) return fail(read.error());
      head = std::move(*read);
      if (head.size() <= kWholeEntryMax) {
        if (head.size() < listed)
          return fail(make_error(shown + ": file shrank while being archived"));
        auto job = std::make_shared<DeflateJob>();
        const std::size_t size = head.size();
        job->input = std::move(head);
        queued.push_back(Queued{name, pool.submit(std::move(job)), size});
        queued_input += size;
        return drain(false);
      }
    }
    if (Status s = drain(true); !s) return s;
    return stream_file(name, fd, shown, listed, std::move(head));
  }

  Status stream_file(const std::string& name, int fd, const std::string& shown,
                     std::uint64_t listed, Bytes head) {
    const std::uint64_t start = position();
    zip_records::append_local_file(out, name);
    // The header goes out before the data is read, so the entry holds the file up to the end it
    // has once its entry has started.
    if (Status s = emit(true); !s) return s;
    struct InFlight {
      std::shared_ptr<DeflateJob> job;
      std::size_t size;
    };
    std::deque<InFlight> in_flight;
    zip_records::EntryEnd end;
    uLong crc = crc32(0, nullptr, 0);
    const auto write_oldest = [&]() -> Status {
      const InFlight f = std::move(in_flight.front());
      in_flight.pop_front();
      pool.wait(*f.job);
      if (!f.job->ok) return fail(make_error(name + ": compression failed"));
      crc = crc32_combine(crc, f.job->crc, static_cast<z_off_t>(f.size));
      end.compressed += f.job->output.size();
      return append(f.job->output.data(), f.job->output.size());
    };
    const std::size_t block_size = stream_block_size(listed, head.size());
    Bytes block = std::move(head);
    if (Status s = fill(fd, block, block_size, shown); !s) return s;
    Bytes dictionary;
    for (;;) {
      end.size += block.size();
      if (end.size > kMaxZipEntrySize) return fail(too_large());
      // One block read ahead tells whether this one ends the file.
      Bytes next;
      if (block.size() == block_size) {
        if (Status s = fill(fd, next, block_size, shown); !s) return s;
      }
      auto job = std::make_shared<DeflateJob>();
      job->last = next.empty();
      job->dictionary = std::move(dictionary);
      const std::size_t keep = std::min(block.size(), kDeflateWindow);
      dictionary.assign(block.end() - static_cast<std::ptrdiff_t>(keep), block.end());
      const std::size_t size = block.size();
      job->input = std::move(block);
      const bool last = job->last;
      in_flight.push_back(InFlight{pool.submit(std::move(job)), size});
      while (in_flight.size() >= kBlocksInFlight || (last && !in_flight.empty())) {
        if (Status s = write_oldest(); !s) return s;
      }
      if (last) break;
      block = std::move(next);
    }
    if (end.size < listed) return fail(make_error(shown + ": file shrank while being archived"));
    end.crc = static_cast<std::uint32_t>(crc);
    return end_file(name, start, end);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Not finished: nothing more reaches the sink, so a failed archive never gets its end records and
// cannot pass for a complete one.
ZipWriter::~ZipWriter() = default;

Result<std::unique_ptr<ZipWriter>> ZipWriter::open(ArchiveSink& sink) {
  auto impl = std::make_unique<Impl>();
  impl->sink = &sink;
  return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(impl)));
}

Status ZipWriter::add_directory(const std::string& entry_name) {
  Impl& m = *impl_;
  if (m.failure) return *m.failure;
  if (entry_name.size() > kMaxNameBytes) return m.fail(make_error(entry_name + ": name too long"));
  m.queued.push_back(Impl::Queued{entry_name, nullptr, 0});
  return m.drain(false);
}

Status ZipWriter::add_file(const std::string& entry_name, const fs::path& path) {
  const auto checked = SysPath::from(path);
  if (!checked) return nul_in_path();
  const UniqueFd fd(::open(checked->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os_error(path.string(), errno);
  return add_file(entry_name, fd.get(), path.string());
}

Status ZipWriter::add_file(const std::string& entry_name, int fd, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(shown, errno);
  if (!S_ISREG(st.st_mode)) return make_error(shown + ": not a file");
  const auto listed = static_cast<std::uint64_t>(st.st_size);
  if (listed > kMaxZipEntrySize) return impl_->fail(too_large());
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return impl_->add_file(entry_name, fd, shown, listed);
}

Status ZipWriter::finish() {
  Impl& m = *impl_;
  if (m.failure) return *m.failure;
  if (Status s = m.drain(true); !s) return s;
  const std::uint64_t start = m.position();
  const std::uint64_t size = m.central.size();
  if (Status s = m.append(m.central.data(), m.central.size()); !s) return s;
  std::string().swap(m.central);
  zip_records::append_end(m.out, m.entries, start, size);
  if (Status s = m.emit(true); !s) return s;
  m.failure = make_error("ZIP writer already finished");
  return Status::success();
}

Status add_dir_to_zip(ZipWriter& writer, const fs::path& dir, const fs::path& base) {
  // Items wait here, files already open, for a few items before they are added: the kernel reads
  // the waiting files' first blocks meanwhile, so a cold card's wait for the next file overlaps the
  // work on this one.
  struct Waiting {
    std::string entry_name;
    UniqueFd fd;  // none for a folder
  };
  std::deque<Waiting> waiting;
  const auto add_oldest = [&]() -> Status {
    const Waiting item = std::move(waiting.front());
    waiting.pop_front();
    if (!item.fd.valid()) return writer.add_directory(item.entry_name);
    return writer.add_file(item.entry_name, item.fd.get(), item.entry_name);
  };
  Status walked = walk_folder(dir, base, [&](const FolderItem& item) -> Status {
    if (item.is_dir) {
      waiting.push_back(Waiting{item.entry_name, UniqueFd()});
    } else {
      auto fd = open_item(item);
      if (!fd) return fd.error();
      ::posix_fadvise(fd->get(), 0,
                      static_cast<off_t>(std::min<std::uint64_t>(item.size, kWholeEntryMax)),
                      POSIX_FADV_WILLNEED);
      waiting.push_back(Waiting{item.entry_name, std::move(*fd)});
    }
    while (waiting.size() > kFilesReadAhead) {
      if (Status s = add_oldest(); !s) return s;
    }
    return Status::success();
  });
  if (!walked) return walked;
  while (!waiting.empty()) {
    if (Status s = add_oldest(); !s) return s;
  }
  return Status::success();
}

Status write_folder_zip(const fs::path& folder, ArchiveSink& sink) {
  Status result = [&]() -> Status {
    auto writer = ZipWriter::open(sink);
    if (!writer) return writer.error();
    if (Status s = add_dir_to_zip(**writer, folder, folder); !s) return s;
    return (*writer)->finish();
  }();
  // The window's blocks are gone: let the idle process shrink back.
  hand_back_freed_memory();
  return result;
}

}  // namespace lumo
