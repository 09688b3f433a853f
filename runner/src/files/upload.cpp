/*
 * Serves the upload and extract routes below the storage root. handle_upload checks the file name
 * and folder from the query, opens or creates the folder, and stores the body through
 * receive_body_as. When unzip is set and the name ends in .zip, it unpacks the archive to
 * extract_dest or a subfolder, or installs it as an app, and removes the stored archive only after
 * that succeeds. handle_extract takes its settings from read_extract_request, checks that the
 * archive is a regular file, unpacks it, and can delete it through remove_beneath.
 */
#include "files/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "files/safe_delete.h"
#include "fs/beneath.h"
#include "install/package_install.h"
#include "posix/errno_text.h"
#include "unicode_case.h"
#include "utf8_text.h"
#include "web/json_text.h"
#include "web/received_file.h"
#include "web/replies.h"
#include "web/request_body.h"
#include "web/request_path.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDefaultFileName = "uploaded_file.bin";
// An extraction request is a small JSON object; a larger body counts as no JSON.
constexpr std::size_t kExtractBodyLimit = 1024 * 1024;

http::Response invalid_path() {
  return text_reply(400, R"({"error":"Invalid path"})");
}

// One plain name component that is safe to create: not empty handled by the caller, no "/", not
// "." or "..", no NUL, valid UTF-8.
bool plain_file_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos && is_valid_utf8(name);
}

std::string path_text(const fs::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace

bool query_flag(const QueryMap& query, const std::string& key) {
  const auto it = query.find(key);
  return it != query.end() && (it->second == "1" || it->second == "true");
}

std::string archive_folder_name(std::string_view file_name) {
  // Empty, "." and ".." return "extracted" before file_stem_text is asked for a stem.
  if (file_name.empty() || file_name == "." || file_name == "..") return "extracted";
  return file_stem_text(file_name);
}

// Apps/<name> for an archive named <name>.zip: where the portal sends an app package. It is
// installed as an app whatever the unzip mode asked, never one folder too deep.
bool app_folder_named_after(const std::vector<std::string>& folder, const std::string& stem) {
  // folder[1] is compared exactly with the lowercased stem, so a stem "Game" matches Apps/game but
  // not Apps/Game.
  return folder.size() == 2 && folder[0] == "Apps" && folder[1] == to_lower_full(stem);
}

void handle_upload(RouteInput& input) {
  const fs::path& root = input.context.storage_root;
  const std::string filename = input.query.contains("filename")
                                   ? query_path_text(input, "filename", PathUse::Change)
                                   : std::string(kDefaultFileName);
  // An empty name passes plain_file_name and is refused only after the folder is opened, at the
  // EISDIR check below.
  if (!plain_file_name(filename)) return (void)input.reply(invalid_path());
  const auto folder = query_path(input, "path", PathUse::Change);
  if (!folder) return (void)input.reply(invalid_path());

  // Missing folders are created, and links are allowed only where they stay inside the root.
  const auto dir = open_beneath(root, folder->components, LinkRule::InsideRoot, true);
  if (!dir) return (void)input.reply(error_reply(500, dir.error().message));
  // An empty name would name the folder itself.
  if (filename.empty()) return (void)input.reply(error_reply(500, errno_text(EISDIR)));
  if (Status saved = receive_body_as(input.request, dir->get(), filename); !saved)
    return (void)input.reply(error_reply(500, saved.error().message));

  const fs::path saved_path = folder->full.path() / filename;
  json extracted_dir = nullptr;
  bool unzipped = false;
  std::optional<std::string> unzip_error;
  // The extension check is case-insensitive, so "GAME.ZIP" also counts.
  if (query_flag(input.query, "unzip") && to_lower_full(filename).ends_with(".zip")) {
    const std::string stem = archive_folder_name(filename);
    const bool subfolder = query_flag(input.query, "subfolder");
    std::optional<fs::path> target;
    if (input.query.contains("extract_dest")) {
      if (const auto dest = query_path(input, "extract_dest", PathUse::Change))
        target = subfolder ? dest->full.path() / stem : dest->full.path();
    } else if (subfolder && !app_folder_named_after(folder->components, stem)) {
      // Without extract_dest, subfolder unpacks into a folder named after the archive, unless the
      // upload already sits in its own Apps/<stem> folder.
      target = folder->full.path() / stem;
    } else if (auto installed = install_app_zip(saved_path, folder->full.path(), root, filename)) {
      (void)::unlinkat(dir->get(), filename.c_str(), 0);
      // install_app_zip took the archive, so the stored copy is unlinked through the folder
      // descriptor rather than by path.
      unzipped = true;
    } else {
      unzip_error = installed.error().message;
    }
    if (target) {
      // The archive is removed only when unpacking succeeded; on failure it stays, and its message
      // goes into the reply's error key.
      if (const auto unpacked = install_zip(saved_path, *target, root)) {
        extracted_dir = path_text(*unpacked);
        (void)::unlinkat(dir->get(), filename.c_str(), 0);
        unzipped = true;
      } else {
        unzip_error = unpacked.error().message;
      }
    }
  }
  json reply = json::object();
  // Why an asked-for unpacking did not happen; the upload itself still succeeded.
  if (unzip_error) reply["error"] = *unzip_error;
  // Stays null unless install_zip ran and succeeded; the app-install path leaves it null even when
  // unzipped is true.
  reply["extracted_dir"] = std::move(extracted_dir);
  reply["filename"] = filename;
  // Reported even when the archive was removed after unpacking.
  reply["saved_path"] = path_text(saved_path);
  reply["success"] = true;
  reply["unzipped"] = unzipped;
  (void)input.reply(json_response(json_text(reply)));
}

ExtractRequest read_extract_request(std::string_view body, const RouteInput& input) {
  // Parsing without exceptions: invalid JSON, or JSON that is not an object, becomes an empty
  // object, so every setting then comes from the query.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) doc = json::object();
  const auto body_string = [&](const char* key) -> std::optional<std::string> {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto body_flag = [&](const char* key) -> std::optional<bool> {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  ExtractRequest r;
  // A "path" key of another type, such as a number, is treated as absent and falls back to the
  // query.
  if (auto path = body_string("path")) {
    r.path = std::move(*path);
  } else {
    r.path = query_path_text(input, "path", PathUse::Change);
  }
  if (auto dest = body_string("dest")) {
    r.dest = std::move(dest);
  } else if (input.query.contains("dest")) {
    r.dest = query_path_text(input, "dest", PathUse::Change);
  }
  // Body {"subfolder": false} with query subfolder=1 gives false, because the body key is present
  // with the right type.
  r.subfolder = body_flag("subfolder").value_or(query_flag(input.query, "subfolder"));
  r.delete_zip = body_flag("delete_zip").value_or(query_flag(input.query, "delete_zip"));
  return r;
}

void handle_extract(RouteInput& input) {
  const fs::path& root = input.context.storage_root;
  // A body that cannot be read counts as empty text, which leaves every setting to the query.
  const ExtractRequest req = read_extract_request(
      read_whole_body(input.request, kExtractBodyLimit, CutBody::AsRead).value_or(""), input);
  if (req.path.empty())
    return (void)input.reply(text_reply(400, R"({"error":"Zip path required"})"));
  const auto zip = check_request_path(root, req.path, PathUse::Change);
  if (!zip) return (void)input.reply(text_reply(400, R"({"error":"Invalid zip path"})"));
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted; the root itself is refused.
  if (zip->is_root() || ::stat(zip->full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return (void)input.reply(
        text_reply(404, R"({"error":"File not found or not a regular file"})"));

  fs::path base = zip->full.path().parent_path();
  // The destination is trimmed, so a destination of only white space unpacks beside the archive.
  const std::string_view dest = req.dest ? trim_unicode_white_space(*req.dest) : "";
  if (!dest.empty()) {
    const auto checked = check_request_path(root, dest, PathUse::Change);
    if (!checked)
      return (void)input.reply(text_reply(400, R"({"error":"Invalid destination directory"})"));
    base = checked->full.path();
  }
  const fs::path target = req.subfolder ? base / archive_folder_name(zip->components.back()) : base;

  const auto unpacked = install_zip(zip->full.path(), target, root);
  if (!unpacked) {
    json failure = json::object();
    failure["error"] = unpacked.error().message;
    failure["success"] = false;
    return (void)input.reply(text_reply(500, json_text(failure)));
  }
  // Runs only after a successful unpack. The removal result is ignored, so deleted_zip repeats the
  // request.
  if (req.delete_zip) {
    fs::path relative_zip;
    for (const std::string& part : zip->components) relative_zip /= part;
    (void)remove_beneath(root, relative_zip);
  }
  const fs::path relative = unpacked->lexically_relative(root);
  json reply = json::object();
  reply["deleted_zip"] = req.delete_zip;
  // With root /card: unpacking to /card/Roms/x gives "Roms/x", to /card itself gives "", and a
  // place outside the root gives its full path.
  reply["dest"] = lexically_within(root, *unpacked) && relative != "." ? path_text(relative)
                  : lexically_within(root, *unpacked)                  ? std::string()
                                                                       : path_text(*unpacked);
  reply["message"] = "Extracted successfully";
  reply["success"] = true;
  (void)input.reply(json_response(json_text(reply)));
}

}  // namespace lumo
