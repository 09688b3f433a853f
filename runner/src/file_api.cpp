/*
 * Serves the portal's status, listing, download and delete routes: each reads the "path" query,
 * checks it against the storage root and answers through input.reply, ignoring its result.
 * Listings read a folder with readdir and fstatat into FileListItem rows, sort them and render
 * them as JSON. Downloads send a regular file as it is and a folder as a ZIP streamed while it is
 * built, after a dry walk finds the usual failures. Deletes rebuild the checked components into a
 * path below the root for remove_beneath.
 */
#include "file_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "content_disposition.h"
#include "files/request_path.h"
#include "folder_archive.h"
#include "replies.h"
#include "safe_delete.h"
#include "unicode_case.h"
#include "utf8_text.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shown as a folder's human_size in listings in place of a byte count.
constexpr const char* kFolderSizeText = "Thư mục";

// Compact output; invalid UTF-8 in any string is replaced instead of throwing, so an odd file name
// cannot make a reply fail.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The name a download is offered under: the last named component of the target.
std::string download_name(const fs::path& target) {
  // A trailing slash yields an empty component and "." is skipped, so "Roms/GBA/" and "Roms/GBA/."
  // both give "GBA".
  std::string name;
  for (const fs::path& part : target) {
    const std::string text = part.string();
    if (!text.empty() && text != "." && text != "/") name = text;
  }
  // Targets such as "..", "." or "/" have no usable last component, so the absolute, normalised
  // path is tried; "/" still yields nothing and becomes "download".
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
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text_reply(500, "500 Server Error");
  struct stat st {};
  // The type is checked on the opened descriptor, so the file checked is the one sent; the
  // descriptor is closed here only on failure and otherwise passed to the reply.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return text_reply(500, "500 Server Error");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The length announced is the one fstat saw at open time.
  auto response = http::Response::file(200, fd, static_cast<std::uint64_t>(st.st_size),
                                       "application/octet-stream");
  response.set_header("Content-Disposition", attachment_disposition(download_name(target.path())));
  return response;
}

// The archive is written straight into the reply while it is built, so memory stays flat and no
// temporary file is needed. The usual failures are found by a walk before the headers go out and
// answer 500; a failure later aborts the connection, so the client never keeps a truncated archive
// as a complete one.
http::Response download_folder(const fs::path& folder) {
  // The dry walk runs before any header is sent, so an unreadable item or an oversized file still
  // gets a plain 500.
  if (Status checked = check_folder_archivable(folder); !checked)
    return text_reply(500, "500 Server Error");
  // The folder is captured by value because the body callback runs after this function has
  // returned.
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

std::optional<std::string> parent_path_text(std::string_view path) {
  // Empty text has no parent, which files_json renders as null.
  if (path.empty()) return std::nullopt;
  // Components as (end offset, is root); "." is dropped except at the very start, empty ones
  // always, as a path reader does.
  struct Component {
    std::size_t end;
    bool root;
  };
  std::vector<Component> parts;
  std::size_t pos = 0;
  // A leading "/" becomes a root component ending at offset 1, so "/Roms" keeps "/" as its parent.
  if (path.front() == '/') {
    parts.push_back({1, true});
    pos = 1;
  }
  bool first = true;
  // The <= lets a path ending in "/" visit one last empty segment, which is then dropped.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(pos, end - pos);
    // Only a leading "." is kept, so "./a" gives "." while "a/./b" gives "a".
    if (!seg.empty() && (seg != "." || (first && parts.empty()))) parts.push_back({end, false});
    first = false;
    pos = end + 1;
  }
  // A lone root has "" as parent: for "/" the parts are the root and then only an empty segment.
  if (parts.empty() || parts.back().root) return std::string();
  parts.pop_back();
  if (parts.empty()) return std::string();
  // The text up to the end of the second-last component: for "Roms/GBA", "Roms" ends at 4, giving
  // "Roms".
  return std::string(path.substr(0, parts.back().end));
}

std::string listing_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot only at the start (".bashrc") is no extension; "a." gives an empty one.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return to_lower_full(ext);
}

std::vector<FileListItem> list_folder_items(const fs::path& folder) {
  std::vector<FileListItem> items;
  // A path SysPath::from rejects gives an empty list, as does a folder that cannot be opened.
  const auto checked = SysPath::from(folder);
  if (!checked) return items;
  DIR* dir = ::opendir(checked->c_str());
  if (dir == nullptr) return items;
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    // A read error ends the listing the same way as the end of the folder, keeping the rows read
    // so far.
    if (ent == nullptr) break;
    const std::string_view name(ent->d_name);
    if (name.empty() || name.front() == '.') continue;  // hidden names (and . and ..)
    FileListItem item;
    item.name = lossy_utf8(name);
    struct stat st {};
    // Flag 0 follows links, so a link to a folder is listed as a folder.
    if (::fstatat(dir_fd, ent->d_name, &st, 0) == 0) {
      item.is_dir = S_ISDIR(st.st_mode);
      item.size = item.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    }  // else a dangling link: a file of size 0
    item.human_size = item.is_dir ? std::string(kFolderSizeText) : size_text(item.size);
    item.ext = listing_extension(name);
    items.push_back(std::move(item));
  }
  ::closedir(dir);
  // Stable, so items that listing_order ranks equal keep their readdir order.
  std::stable_sort(items.begin(), items.end(), listing_order);
  return items;
}

std::string status_json(std::uint64_t free_bytes, const std::string& ip, std::uint16_t port,
                        const std::string& storage_root) {
  json j = json::object();
  j["free_disk_bytes"] = free_bytes;
  // The free space as size_text gives it, with a fixed suffix appended.
  j["free_disk_human"] = size_text(free_bytes) + " Trống";
  j["ip"] = ip;
  j["model"] = "TrimUI Handheld (StockOS)";
  j["port"] = port;
  j["status"] = "online";
  j["storage_root"] = storage_root;
  return dump(j);
}

std::string files_json(const std::string& current_path, const std::optional<std::string>& parent,
                       const std::string& free_space, const std::vector<FileListItem>& items) {
  json list = json::array();
  for (const FileListItem& item : items) {
    json row = json::object();
    row["ext"] = item.ext;
    row["human_size"] = item.human_size;
    row["is_dir"] = item.is_dir;
    row["name"] = item.name;
    row["size"] = item.size;
    list.push_back(std::move(row));
  }
  json j = json::object();
  j["current_path"] = current_path;
  j["free_space"] = free_space;
  j["items"] = std::move(list);
  j["parent_path"] = parent ? json(*parent) : json(nullptr);
  return dump(j);
}

void handle_status(RouteInput& input) {
  const auto& root = input.context.storage_root;
  (void)input.reply(json_response(
      status_json(available_space(root), input.local_ip, input.port, lossy_utf8(root.string()))));
}

void handle_files(RouteInput& input) {
  const std::string path = query_path_text(input, "path", PathUse::Read);
  const auto folder = check_request_path(input.context.storage_root, path, PathUse::Read);
  if (!folder) {
    (void)input.reply(text_reply(400, R"({"error":"Invalid path"})"));
    return;
  }
  const auto items = list_folder_items(folder->full.path());
  const std::string free_space = size_text(available_space(input.context.storage_root));
  (void)input.reply(json_response(files_json(path, parent_path_text(path), free_space, items)));
}

void handle_download(RouteInput& input) {
  const auto target = query_path(input, "path", PathUse::Read);
  if (!target) {
    (void)input.reply(text_reply(400, "400 Bad Path"));
    return;
  }
  struct stat st {};
  // stat follows links, so a link is served as its target; a missing target or a dangling link
  // answers 404.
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

void handle_delete(RouteInput& input) {
  const std::string path = query_path_text(input, "path", PathUse::Change);
  const auto cannot_delete_root = [&input] {
    (void)input.reply(text_reply(400, R"({"error":"Cannot delete root"})"));
  };
  // An empty path names the root and is refused before any checking.
  if (path.empty()) return cannot_delete_root();
  const auto target = check_request_path(input.context.storage_root, path, PathUse::Change);
  if (!target) {
    (void)input.reply(text_reply(400, R"({"error":"Invalid path"})"));
    return;
  }
  // Refuses a path that still names the root once checked.
  if (target->is_root()) return cannot_delete_root();
  fs::path relative;
  // Removal gets a path relative to the root built from the checked components, not the client's
  // text.
  for (const std::string& part : target->components) relative /= part;
  if (Status removed = remove_beneath(input.context.storage_root, relative); !removed) {
    (void)input.reply(text_reply(500, R"({"error":"Failed to delete"})"));
    return;
  }
  (void)input.reply(json_response(R"({"success":true})"));
}

}  // namespace lumo
