/*
 * Works out which folders under Apps count as installed apps and what each shows. A folder counts
 * when it holds a marker file. Its name and description come from config.json, or the name from
 * version.json, and its version comes from the first usable version file. write_app_version_file
 * reuses the same version lookup as its last fallback before "1.0.0". All JSON parsing runs with
 * exceptions off, so a bad file counts as missing.
 */
#include "store/app_versions.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "file_read.h"
#include "posix/dir_handle.h"
#include "store/catalog_cache.h"
#include "utf8_text.h"
#include "version.h"
#include "web/json_text.h"
#include "web/replies.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Any one of these is enough; stat follows links, so a dangling link does not count.
constexpr const char* kInstallMarkers[] = {"config.json", "launch.sh", "version.json"};

// The file as UTF-8 text, or nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_text(const fs::path& file) {
  auto text = read_whole_file(file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<json> read_json(const fs::path& file) {
  const auto text = read_text(file);
  if (!text) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// The string value of `key` in an object; nothing when absent or not a string.
std::optional<std::string> string_member(const json& doc, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool exists_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

json app_record(const fs::path& folder, const std::string& id) {
  std::string name = id;
  std::string description;
  // A readable config.json decides even when it is not an object; version.json is read only when
  // config.json cannot be read or is not valid UTF-8.
  if (const auto config_text = read_text(folder / "config.json")) {
    const json config = json::parse(*config_text, nullptr, false);
    if (!config.is_discarded() && config.is_object()) {
      // A present "label" decides, whatever its type; "name" is asked only without one.
      const char* key = config.contains("label") ? "label" : "name";
      // A "label" of 5 picks "label", string_member then fails, and the name stays the folder's
      // id.
      if (auto chosen = string_member(config, key)) name = std::move(*chosen);
      if (auto text = string_member(config, "description")) description = std::move(*text);
    }
  } else if (const auto version_doc = read_json(folder / "version.json")) {
    if (auto text = string_member(*version_doc, "name")) name = std::move(*text);
  }
  const auto version = read_installed_version(folder, id);
  json record = json::object();
  record["description"] = description;
  record["id"] = id;
  record["is_installed"] = true;
  record["name"] = name;
  // No usable version in any file gives JSON null, not an empty string.
  record["version"] = version ? json(*version) : json(nullptr);
  return record;
}

}  // namespace

// Valid UTF-8 is required as well, so the id maps to exactly one folder name.
bool plain_app_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos &&
         is_valid_utf8(id);
}

bool has_install_marker(const fs::path& folder) {
  return std::any_of(std::begin(kInstallMarkers), std::end(kInstallMarkers),
                     [&](const char* marker) { return exists_followed(folder / marker); });
}

std::optional<std::string> read_installed_version(const fs::path& app_folder, std::string_view id) {
  // The file app reports its built-in version without reading any file.
  if (id == kAppId) return std::string(kAppVersion);
  for (const char* file : {"version.json", "config.json", "package.json"}) {
    const auto doc = read_json(app_folder / file);
    if (!doc) continue;
    const auto version = string_member(*doc, "version");
    if (!version) continue;
    // A version of only white space is skipped, and the next file is tried.
    const std::string_view trimmed = trim_unicode_white_space(*version);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

json list_local_apps(const fs::path& apps_folder) {
  std::vector<json> records;
  if (auto dir = DirHandle::open(apps_folder)) {
    while (const auto ent = dir->next()) {
      const std::string raw_name(ent->name);
      const std::string name = lossy_utf8(raw_name);
      // The lossy name serves for the hidden check and as the id, while the raw name builds the
      // path, so folders with invalid UTF-8 names are still read.
      if (name.empty() || name.front() == '.' || name == "lumo-xxx") continue;
      const fs::path folder = apps_folder / raw_name;
      struct stat st {};
      // stat follows links, so a link to a folder is listed like the folder.
      if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (!has_install_marker(folder)) continue;
      records.push_back(app_record(folder, name));
    }
  }
  // Lossy conversion can give two folders the same id; the stable sort keeps their listing order.
  std::stable_sort(records.begin(), records.end(), [](const json& a, const json& b) {
    return a.value("id", std::string()) < b.value("id", std::string());
  });
  json list = json::array();
  for (json& record : records) list.push_back(std::move(record));
  return list;
}

void handle_installed(RouteInput& input) {
  const json list = list_local_apps(input.context.storage_root / "Apps");
  (void)input.reply(json_response(json_text(list)));
}

void write_app_version_file(const fs::path& app_folder, std::string_view id,
                            const fs::path& storage_root, std::optional<std::string> version) {
  // A given version is trimmed; one of only white space counts as none.
  std::string v = version ? std::string(trim_unicode_white_space(*version)) : std::string();
  if (v.empty()) {
    if (const auto catalog = load_cached_catalog(storage_root / "Apps")) {
      for (const json& entry : *catalog) {
        const auto entry_id = string_member(entry, "id");
        const auto entry_version = string_member(entry, "version");
        // The first catalog entry with a matching id and a string version wins; its version is
        // used untrimmed, and an empty one falls through to the next step.
        if (entry_id && *entry_id == id && entry_version) {
          v = *entry_version;
          break;
        }
      }
    }
  }
  // This also reads the version.json about to be rewritten, so without other sources an existing
  // version is kept.
  if (v.empty()) v = read_installed_version(app_folder, id).value_or("1.0.0");

  std::error_code ec;
  // Errors are ignored here; a folder that cannot be made just makes the write below fail
  // silently.
  fs::create_directories(app_folder, ec);
  const fs::path file = app_folder / "version.json";
  json doc = json::object();
  // An existing object keeps its other keys; a file that is not a JSON object is replaced.
  if (auto old = read_json(file); old && old->is_object()) doc = std::move(*old);
  doc["id"] = std::string(id);
  doc["version"] = v;
  (void)write_file_atomically(file, doc.dump(2, ' ', false, json::error_handler_t::replace));
}

}  // namespace lumo
