// Downloads through share links: a file as it is, a folder as a ZIP archive written to a temporary
// file first so the reply carries its length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "unique_fd.h"
#include "web/route.h"

namespace lumo {

// One row of the shared files' Content-Type table: a lower-case extension without its dot.
struct ShareMime {
  std::string_view extension, type;
};
std::span<const ShareMime> share_mime_table();

// The Content-Type of a shared file by its lower-cased extension (no dot; "" when it has none):
// its row of the table, else "application/octet-stream".
std::string share_mime_type(std::string_view extension);

// A temporary archive file, created new and removed with this object.
class TempArchive {
 public:
  // Creates "lumo_share_<pid>_<ms>.zip" in `folder`; when a download of this process took that
  // name in the same millisecond, "lumo_share_<pid>_<ms>_<n>.zip" with the next free n. Never opens
  // an existing file. An error when no file could be created.
  static Result<TempArchive> create(const std::filesystem::path& folder, std::uint64_t unix_millis);

  TempArchive(TempArchive&& other) noexcept;
  TempArchive& operator=(TempArchive&&) = delete;
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;
  ~TempArchive();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // Hands the open descriptor over (the file is still removed with this object).
  int release_fd() { return fd_.release(); }
  // Closes and removes the file now.
  void remove();

 private:
  TempArchive(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Answers with the file `target` (display name `name`).
void send_shared_file(RouteInput& input, const std::filesystem::path& target,
                      const std::string& name);

// Answers with a ZIP archive of the folder `target` (offered as `name`.zip). The temporary archive
// lives in the temporary folder setting and is removed once the reply was sent or failed.
void send_shared_folder(RouteInput& input, const std::filesystem::path& target,
                        const std::string& name);

}  // namespace lumo
