/*
 * Serves share-link downloads. A file is opened, checked with fstat and handed to the reply
 * together with its size. A folder is first written as a ZIP into a TempArchive in temp_folder(),
 * rewound, and then sent the same way. TempArchive owns the temporary file's path and descriptor,
 * and unlinks the file when it is removed or destroyed. Both replies set the chunked threshold to
 * the largest size_t, so they carry a Content-Length.
 */
#include "share_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "archive/folder_archive.h"
#include "device_paths.h"
#include "posix/errno_text.h"
#include "share_page.h"
#include "share_tokens.h"
#include "unicode_case.h"
#include "web/content_disposition.h"
#include "web/replies.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Downloads always carry Content-Length, whatever their size.
constexpr std::size_t kNeverChunked = std::numeric_limits<std::size_t>::max();

// Enough names for every download one process could start within one millisecond.
constexpr int kMaxNameTries = 10000;

}  // namespace

std::span<const ShareMime> share_mime_table() {
  static constexpr ShareMime kTable[] = {
      {"zip", "application/zip"},
      {"7z", "application/x-7z-compressed"},
      {"tar", "application/gzip"},
      {"gz", "application/gzip"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},
      {"m4a", "audio/mp4"},
      {"mp4", "video/mp4"},
      {"mkv", "video/x-matroska"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"txt", "text/plain; charset=utf-8"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
  };
  return kTable;
}

// This is a linear scan with exact comparison, so "JPG" finds no row; send_shared_file lower-cases
// the extension before it calls this.
std::string share_mime_type(std::string_view extension) {
  for (const ShareMime& m : share_mime_table()) {
    if (m.extension == extension) return std::string(m.type);
  }
  return "application/octet-stream";
}

Result<TempArchive> TempArchive::create(const fs::path& folder, std::uint64_t unix_millis) {
  // For example, pid 812 at millisecond 5000 gives "lumo_share_812_5000.zip", then
  // "lumo_share_812_5000_1.zip", and so on.
  const std::string stem =
      "lumo_share_" + std::to_string(::getpid()) + "_" + std::to_string(unix_millis);
  for (int n = 0; n < kMaxNameTries; ++n) {
    const fs::path path =
        folder / (n == 0 ? stem + ".zip" : stem + "_" + std::to_string(n) + ".zip");
    // O_EXCL makes the open fail with EEXIST on a name that is already taken instead of opening
    // that file. Mode 0600 limits the archive to the process's user.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) return TempArchive(path, std::move(fd));
    // Any failure other than a taken name ends the search with that errno.
    if (errno != EEXIST) return os_error(path.string(), errno);
  }
  // Reached only when all kMaxNameTries names already exist.
  return make_error("no free temporary archive name in " + folder.string());
}

// Emptying the source's path makes its destructor's remove() unlink nothing.
TempArchive::TempArchive(TempArchive&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TempArchive::~TempArchive() {
  remove();
}

// Safe to call twice: clearing the path makes a second call unlink nothing.
void TempArchive::remove() {
  fd_.reset();
  // After release_fd the descriptor is no longer held here. Unlinking only removes the name, and
  // the released descriptor can still read the data until it is closed.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

void send_shared_file(RouteInput& input, const fs::path& target, const std::string& name) {
  UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // A missing target, or one that is a folder or some other non-regular file, gets a 500 here.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)input.reply(text_reply(500, "500 Cannot open file"));
    return;
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::string extension = to_lower_full(std::string(name_extension(name)));
  auto response = http::Response::file(200, std::move(fd), static_cast<std::uint64_t>(st.st_size),
                                       share_mime_type(extension));
  response.set_header("Content-Disposition", attachment_disposition(name));
  response.set_chunked_threshold(kNeverChunked);
  (void)input.reply(std::move(response));
}

void send_shared_folder(RouteInput& input, const fs::path& target, const std::string& name) {
  auto archive = TempArchive::create(temp_folder(), unix_millis_now());
  if (!archive) {
    (void)input.reply(text_reply(500, "500 Cannot create zip"));
    return;
  }
  FdArchiveSink sink(archive->fd());
  struct stat st {};
  // fstat after writing gives the archive's length. lseek rewinds the descriptor, which writing
  // left at the end of the archive.
  if (!write_folder_zip(target, sink) || ::fstat(archive->fd(), &st) != 0 ||
      ::lseek(archive->fd(), 0, SEEK_SET) != 0) {
    // Closes and unlinks the partial archive before the 500 is sent.
    archive->remove();
    (void)input.reply(text_reply(500, "500 Zip failed"));
    return;
  }
  // The response takes the descriptor. The TempArchive is destroyed on return and unlinks the
  // name, while the open descriptor keeps the data readable for the reply.
  auto response = http::Response::file(200, UniqueFd(archive->release_fd()),
                                       static_cast<std::uint64_t>(st.st_size), "application/zip");
  response.set_header("Content-Disposition", attachment_disposition(name + ".zip"));
  response.set_chunked_threshold(kNeverChunked);
  (void)input.reply(std::move(response));
}

}  // namespace lumo
