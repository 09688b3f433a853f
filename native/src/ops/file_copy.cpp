#include "file_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "posix/write_all.h"
#include "remove_tree.h"
#include "unique_fd.h"

namespace lumo {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 30;
constexpr std::size_t kBufferSize = std::size_t{256} << 10;

// How the data moves: in the kernel where it can, through a buffer where it cannot.
enum class Method { CopyRange, SendFile, ReadWrite };

bool unsupported(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
         err == EPERM || err == ETXTBSY;
}

// Bytes this call may write before the write-budget seam makes it fail; SIZE_MAX without a seam.
std::size_t allowance(const OpContext& context, std::size_t wanted) {
  if (!context.seams.write_budget) return wanted;
  const std::uint64_t budget = *context.seams.write_budget;
  const std::uint64_t used = context.done.bytes_done;
  return used >= budget ? 0
                        : static_cast<std::size_t>(std::min<std::uint64_t>(wanted, budget - used));
}

ssize_t read_write(int in, int out, std::size_t count) {
  static thread_local std::vector<char> buffer;
  if (buffer.empty()) buffer.resize(kBufferSize);
  const ssize_t got = ::read(in, buffer.data(), std::min(count, buffer.size()));
  if (got <= 0) return got;
  if (Status put = write_all(out, buffer.data(), static_cast<std::size_t>(got)); !put) {
    errno = put.error().code;
    return -1;
  }
  return got;
}

// Copies until the end of `in`. Returns 0 or the errno of the failing step; `copied` counts the
// bytes written.
int copy_data(int in, int out, OpContext& context, std::uint64_t& copied) {
  Method method = Method::CopyRange;
  for (;;) {
    const std::size_t count = allowance(context, kChunk);
    if (count == 0) return ENOSPC;
    ssize_t n = -1;
    switch (method) {
      case Method::CopyRange:
        n = ::copy_file_range(in, nullptr, out, nullptr, count, 0);
        break;
      case Method::SendFile:
        n = ::sendfile(out, in, nullptr, count);
        break;
      case Method::ReadWrite:
        n = read_write(in, out, count);
        break;
    }
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // Only the first call may switch methods: after data moved, a failure is a real one.
      if (copied == 0 && method != Method::ReadWrite && unsupported(err)) {
        method = method == Method::CopyRange ? Method::SendFile : Method::ReadWrite;
        continue;
      }
      return err;
    }
    if (n == 0) return 0;
    copied += static_cast<std::uint64_t>(n);
    context.done.bytes_done += static_cast<std::uint64_t>(n);
  }
}

// A new, empty file beside `destination` that nobody else can have opened:
// ".<name>.part-<pid>-<n>".
UniqueFd create_temp_beside(const std::filesystem::path& destination, mode_t mode,
                            std::filesystem::path& temp) {
  static std::atomic<unsigned> counter{0};
  std::string base = destination.filename().native();
  if (base.size() > 200) base.resize(200);  // names stay below the 255-byte limit
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = destination.parent_path() /
           ("." + base + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

}  // namespace

void CreatedItems::add(std::filesystem::path path) {
  if (!items_.empty()) {
    const std::string& last = items_.back().native();
    const std::string& text = path.native();
    if (text.size() > last.size() && text.compare(0, last.size(), last) == 0 &&
        text[last.size()] == '/') {
      return;
    }
  }
  items_.push_back(std::move(path));
}

void CreatedItems::roll_back() {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) (void)remove_entry(*it);
  items_.clear();
}

Status copy_file_to(const std::filesystem::path& source, const std::filesystem::path& destination,
                    OpContext& context, CreatedItems* created) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return errno_error("open", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno_error("stat", source, errno);
  if (!S_ISREG(st.st_mode))
    return errno_error("copy", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  const mode_t mode = st.st_mode & 07777;

  // A new name is written in place; an existing one only through a temporary file.
  bool replacing = false;
  std::filesystem::path written = destination;
  UniqueFd out(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode | S_IWUSR));
  if (!out.valid() && errno == EEXIST) {
    struct stat old {};
    if (::stat(destination.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
      return errno_error("copy", destination, EISDIR);
    }
    replacing = true;
    out = create_temp_beside(destination, mode | S_IWUSR, written);
  }
  if (!out.valid()) return errno_error("create", written, errno);

  auto fail = [&](std::string_view what, int err) -> Status {
    out.reset();
    ::unlink(written.c_str());
    return errno_error(what, destination, err);
  };

  std::uint64_t copied = 0;
  if (const int err = copy_data(in.get(), out.get(), context, copied)) return fail("write", err);
  struct stat result {};
  if (::fstat(out.get(), &result) != 0) return fail("stat", errno);
  // The source changed while it was read, or the card kept fewer bytes than were written.
  if (copied != static_cast<std::uint64_t>(st.st_size) ||
      result.st_size != static_cast<off_t>(copied)) {
    return fail("verify", EIO);
  }
  (void)::fchmod(out.get(), mode);  // FAT cards keep no permission bits; not an error there
  if ((context.sync_each_file || replacing) && ::fsync(out.get()) != 0) return fail("flush", errno);
  if (out.close_now() != 0) {
    const int err = errno;
    ::unlink(written.c_str());
    return errno_error("close", destination, err);
  }
  if (replacing && ::rename(written.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    ::unlink(written.c_str());
    return errno_error("replace", destination, err);
  }
  if (!replacing && created) created->add(destination);
  ++context.done.files_done;
  context.report(destination);
  return Status::success();
}

Status copy_link_to(const std::filesystem::path& source, const std::filesystem::path& destination,
                    CreatedItems* created) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
  if (n < 0) return errno_error("read link", source, errno);
  if (static_cast<std::size_t>(n) >= target.size())
    return errno_error("read link", source, ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  if (::symlink(target.c_str(), destination.c_str()) == 0) {
    if (created) created->add(destination);
    return Status::success();
  }
  if (errno != EEXIST) return errno_error("create link", destination, errno);
  struct stat old {};
  if (::lstat(destination.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
    return errno_error("create link", destination, EISDIR);
  }
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path temp =
      destination.parent_path() / ("." + destination.filename().native() + ".link-" +
                                   std::to_string(::getpid()) + "-" + std::to_string(counter++));
  if (::symlink(target.c_str(), temp.c_str()) != 0) return errno_error("create link", temp, errno);
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return errno_error("replace", destination, err);
  }
  return Status::success();
}

std::filesystem::path copy_name_for(const std::filesystem::path& source) {
  const std::filesystem::path name = source.filename();
  std::string result = name.stem().native() + "_copy";
  if (name.has_extension()) result += name.extension().native();
  return result;
}

}  // namespace lumo
