#include "files/listing.h"

#include <algorithm>
#include <utility>

#include "files/folder_stats.h"
#include "files/request_path.h"
#include "files/sizes.h"
#include "posix/dir_handle.h"
#include "unicode_case.h"
#include "utf8_text.h"
#include "web/json_text.h"
#include "web/replies.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderSizeText = "Thư mục";

}  // namespace

std::string file_icon(std::string_view extension, bool is_dir) {
  if (is_dir) return "\U0001F4C1";
  std::string ext = to_lower_full(extension);
  auto any = [&](std::initializer_list<std::string_view> list) {
    for (auto e : list) {
      if (ext == e) return true;
    }
    return false;
  };
  if (any({"gba", "nes", "sfc", "smc", "bin", "iso", "chd", "pbp", "md", "n64", "nds"})) {
    return "\U0001F3AE";
  }
  if (any({"mp3", "flac", "wav", "ogg", "m4a"})) return "\U0001F3B5";
  if (any({"mp4", "mkv", "avi"})) return "\U0001F3AC";
  if (any({"png", "jpg", "jpeg", "bmp", "webp"})) return "\U0001F5BC\uFE0F";
  if (any({"zip", "7z", "tar", "gz"})) return "\U0001F4E6";
  if (any({"txt", "json", "xml", "cfg", "log"})) return "\U0001F4C4";
  return "\U0001F4BE";
}

bool listing_order(const FileListItem& a, const FileListItem& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return to_lower_full(a.name) < to_lower_full(b.name);  // byte order of the UTF-8 texts
}

std::optional<std::string> parent_path_text(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // Components as (end offset, is root); "." is dropped except at the very start, empty ones
  // always, as a path reader does.
  struct Component {
    std::size_t end;
    bool root;
  };
  std::vector<Component> parts;
  std::size_t pos = 0;
  if (path.front() == '/') {
    parts.push_back({1, true});
    pos = 1;
  }
  bool first = true;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(pos, end - pos);
    if (!seg.empty() && (seg != "." || (first && parts.empty()))) parts.push_back({end, false});
    first = false;
    pos = end + 1;
  }
  if (parts.empty() || parts.back().root) return std::string();
  parts.pop_back();
  if (parts.empty()) return std::string();
  return std::string(path.substr(0, parts.back().end));
}

std::string listing_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return to_lower_full(ext);
}

std::vector<FileListItem> list_folder_items(const fs::path& folder) {
  std::vector<FileListItem> items;
  auto dir = DirHandle::open(folder);
  if (!dir) return items;
  const FolderStats stats = read_folder_stats(*dir);
  // Each row with its lower-cased name, worked out once rather than at every comparison.
  struct Row {
    std::string key;
    FileListItem item;
  };
  std::vector<Row> rows;
  rows.reserve(stats.count);
  for (const auto& chunk : stats.chunks) {
    for (const StatRow& entry : *chunk) {
      FileListItem item;
      item.name = lossy_utf8(entry.name);
      item.is_dir = entry.is_dir;
      item.size = entry.size;
      item.human_size = item.is_dir ? std::string(kFolderSizeText) : size_text(item.size);
      item.ext = listing_extension(entry.name);
      std::string key = to_lower_full(item.name);
      rows.push_back(Row{std::move(key), std::move(item)});
    }
  }
  // The order of listing_order, sorting positions rather than moving whole rows around.
  std::vector<std::uint32_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&rows](std::uint32_t a, std::uint32_t b) {
    const Row& x = rows[a];
    const Row& y = rows[b];
    if (x.item.is_dir != y.item.is_dir) return x.item.is_dir;
    return x.key < y.key;
  });
  items.reserve(rows.size());
  for (std::uint32_t i : order) items.push_back(std::move(rows[i].item));
  return items;
}

// Written straight into one reserved text: a listing of many thousand rows as a JSON tree would
// take several times the memory of the reply itself.
std::string files_json(const std::string& current_path, const std::optional<std::string>& parent,
                       const std::string& free_space, const std::vector<FileListItem>& items) {
  std::size_t estimate = 128 + current_path.size() * 2 + free_space.size();
  for (const FileListItem& item : items) {
    estimate += 64 + item.name.size() + item.ext.size() + item.human_size.size();
  }
  std::string out;
  out.reserve(estimate);
  out += "{\"current_path\":";
  append_json_string(out, current_path);
  out += ",\"free_space\":";
  append_json_string(out, free_space);
  out += ",\"items\":[";
  bool first = true;
  for (const FileListItem& item : items) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"ext\":";
    append_json_string(out, item.ext);
    out += ",\"human_size\":";
    append_json_string(out, item.human_size);
    out += item.is_dir ? ",\"is_dir\":true,\"name\":" : ",\"is_dir\":false,\"name\":";
    append_json_string(out, item.name);
    out += ",\"size\":";
    out += std::to_string(item.size);
    out.push_back('}');
  }
  out += "],\"parent_path\":";
  if (parent) {
    append_json_string(out, *parent);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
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

}  // namespace lumo
