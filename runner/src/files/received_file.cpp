/*
 * Stores a request body under a name inside a folder that is reached without following links.
 * open_folder_beneath walks from the root with openat, one component at a time, and can create
 * missing ones. receive_body_as writes the body to a randomly named hidden file in that folder,
 * syncs it, and renames it over the target. TemporaryEntry ties the temporary name to the folder
 * descriptor, so every return after the file exists unlinks it, except the one after a successful
 * rename.
 */
#include "files/received_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "posix/errno_text.h"
#include "posix/write_all.h"

namespace lumo {
namespace {

// O_NOFOLLOW makes openat fail on a component that is a symbolic link, and O_DIRECTORY fails on a
// plain file of that name, so each step stays inside a real folder.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kBodyBlock = 256 * 1024;

Error errno_failure(int err) {
  return errno_error(err);
}

// A fresh hidden name for the temporary file; short, so any target name still fits beside it.
std::string temporary_name() {
  // If getrandom fails or returns fewer than 8 bytes, the bits of clock() fill the name instead; a
  // clash is then caught by O_EXCL and retried by the caller.
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto now = static_cast<unsigned long long>(::clock());
    std::memcpy(random, &now, sizeof random < sizeof now ? sizeof random : sizeof now);
  }
  char text[40];
  // The 13-character prefix plus 16 hex digits gives 29 characters and the terminator, well inside
  // the 40-byte buffer.
  std::snprintf(text, sizeof text, ".lumo-upload-%02x%02x%02x%02x%02x%02x%02x%02x", random[0],
                random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
  return text;
}

// The temporary file in its folder, removed unless the rename took it over.
class TemporaryEntry {
 public:
  // Does not own dir_fd: the folder descriptor must outlive this object, since the destructor
  // unlinks relative to it.
  TemporaryEntry(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
  ~TemporaryEntry() {
    if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  TemporaryEntry(const TemporaryEntry&) = delete;
  TemporaryEntry& operator=(const TemporaryEntry&) = delete;
  const std::string& name() const { return name_; }
  // Only for after renameat succeeded: the name then belongs to the target, and unlinking it would
  // delete the new file.
  void release() { name_.clear(); }

 private:
  int dir_fd_;
  std::string name_;
};

}  // namespace

Result<UniqueFd> open_folder_beneath(const std::filesystem::path& root,
                                     const std::vector<std::string>& components, bool create) {
  // The root itself is opened without O_NOFOLLOW, so a root given through a link still opens; only
  // the components below it are held to kDirFlags.
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return errno_failure(errno);
  for (const std::string& part : components) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
        part.find('\0') != std::string::npos)
      return errno_failure(EINVAL);
    UniqueFd next(::openat(dir.get(), part.c_str(), kDirFlags));
    // EEXIST from mkdirat means the folder appeared between the two calls, for example from a
    // parallel upload; the second openat then opens it.
    if (!next.valid() && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return errno_failure(errno);
      next.reset(::openat(dir.get(), part.c_str(), kDirFlags));
    }
    if (!next.valid()) return errno_failure(errno);
    // The move closes the parent's descriptor, so at most two folder descriptors are open at once.
    dir = std::move(next);
  }
  return dir;
}

Status receive_body_as(http::Request& request, int dir_fd, const std::string& name) {
  UniqueFd file;
  std::string temp_name;
  // Up to 16 fresh names are tried; with O_EXCL and O_NOFOLLOW, an existing file or link with that
  // name is never opened or written through.
  for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
    temp_name = temporary_name();
    file.reset(::openat(dir_fd, temp_name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid() && errno != EEXIST) return errno_failure(errno);
  }
  if (!file.valid()) return errno_failure(EEXIST);
  TemporaryEntry temp(dir_fd, temp_name);

  const std::unique_ptr<char[]> block(new char[kBodyBlock]);
  std::uint64_t received = 0;
  for (;;) {
    auto got = request.read_body(block.get(), kBodyBlock);
    if (!got) return got.error();
    // A read of zero bytes is the end of the body.
    if (*got == 0) break;
    received += *got;
    if (Status written = write_all(file.get(), block.get(), *got); !written) return written;
  }
  // The facility ends a body at its declared length; fewer bytes means the client went away.
  if (const auto length = request.content_length(); length && received != *length)
    return make_error("the request body ended after " + std::to_string(received) + " of " +
                      std::to_string(*length) + " bytes");
  // The data is synced before the rename, so the target name never points at bytes that are not
  // yet on the card.
  if (::fsync(file.get()) != 0) return errno_failure(errno);
  // Closing here surfaces a late write error before the rename replaces the good file.
  if (file.close_now() != 0) return errno_failure(errno);
  if (::renameat(dir_fd, temp.name().c_str(), dir_fd, name.c_str()) != 0)
    return errno_failure(errno);
  temp.release();
  (void)::fsync(dir_fd);
  return Status::success();
}

}  // namespace lumo
