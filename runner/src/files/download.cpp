#include "files/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "archive/folder_archive.h"
#include "web/content_disposition.h"
#include "web/replies.h"
#include "web/request_path.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// The name a download is offered under: the last named component of the target.
std::string download_name(const fs::path& target) {
  std::string name;
  for (const fs::path& part : target) {
    const std::string text = part.string();
    if (!text.empty() && text != "." && text != "/") name = text;
  }
  if (name.empty() || name == "..") {
    std::error_code ec;
    const fs::path absolute = fs::absolute(target, ec).lexically_normal();
    name.clear();
    for (const fs::path& part : absolute) {
      const std::string text = part.string();
      if (!text.empty() && text != "." && text != "/") name = text;
    }
  }
  return name.empty() ? std::string("download") : name;
}

// The facility's body sink seen as an archive sink.
class BodyArchiveSink : public ArchiveSink {
 public:
  explicit BodyArchiveSink(http::BodySink& body) : body_(body) {}
  Status write(const void* data, std::size_t size) override { return body_.write(data, size); }

 private:
  http::BodySink& body_;
};

http::Response download_file(const SysPath& target) {
  UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text_reply(500, "500 Server Error");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return text_reply(500, "500 Server Error");
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto response = http::Response::file(200, std::move(fd), static_cast<std::uint64_t>(st.st_size),
                                       "application/octet-stream");
  response.set_header("Content-Disposition", attachment_disposition(download_name(target.path())));
  return response;
}

// The archive is written straight into the reply while it is built, so memory stays flat and no
// temporary file is needed. The usual failures are found by a walk before the headers go out and
// answer 500; a failure later aborts the connection, so the client never keeps a truncated archive
// as a complete one.
http::Response download_folder(const fs::path& folder) {
  if (Status checked = check_folder_archivable(folder); !checked)
    return text_reply(500, "500 Server Error");
  auto response = http::Response::stream(
      200,
      [folder](http::BodySink& body) -> Status {
        BodyArchiveSink sink(body);
        return write_folder_zip(folder, sink);
      },
      "application/zip");
  response.set_header("Content-Disposition",
                      attachment_disposition(download_name(folder) + ".zip"));
  return response;
}

}  // namespace

void handle_download(RouteInput& input) {
  const auto target = query_path(input, "path", PathUse::Read);
  if (!target) {
    (void)input.reply(text_reply(400, "400 Bad Path"));
    return;
  }
  struct stat st {};
  if (::stat(target->full.c_str(), &st) != 0) {
    (void)input.reply(text_reply(404, "404 Not Found"));
    return;
  }
  if (S_ISREG(st.st_mode)) {
    (void)input.reply(download_file(target->full));
  } else if (S_ISDIR(st.st_mode)) {
    (void)input.reply(download_folder(target->full.path()));
  } else {
    (void)input.reply(text_reply(500, "500 Server Error"));
  }
}

}  // namespace lumo
