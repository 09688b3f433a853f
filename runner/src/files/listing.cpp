#include "files/listing.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "files/folder_stats.h"
#include "files/sizes.h"
#include "posix/big_blocks.h"
#include "posix/dir_handle.h"
#include "posix/freed_memory.h"
#include "unicode_case.h"
#include "utf8_text.h"
#include "web/json_text.h"
#include "web/replies.h"
#include "web/request_path.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderSizeText = "Thư mục";
// Replies from this size on are followed by handing the freed memory back to the system.
constexpr std::size_t kLargeReply = 1024 * 1024;
// A listing reply goes out in pieces of about this size, written into one buffer again and again.
constexpr std::size_t kReplyPiece = 64 * 1024;
// How many rows ahead of the one being written a reply fetches the names.
constexpr std::size_t kFetchAhead = 8;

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

namespace {

// The raw name's extension as stored: after its last dot, when that is not its first byte and
// what follows is valid UTF-8; empty otherwise.
std::string_view raw_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : std::string_view{};
}

}  // namespace

std::string listing_extension(std::string_view name) {
  return to_lower_full(raw_extension(name));
}

namespace {

// Capitals A to Z lower-cased, every other byte kept: on an ASCII name the same as full
// lower-casing, and on a text already fully lower-cased nothing at all.
unsigned char fold_ascii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 0x20) : u;
}

// How two texts compare as byte strings once folded with fold_ascii.
int compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold_ascii(a[i]);
    const unsigned char y = fold_ascii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// leading_bytes of the text folded with fold_ascii.
std::uint64_t folded_leading_bytes(std::string_view text) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v <<= 8;
    if (i < text.size()) v |= fold_ascii(text[i]);
  }
  return v;
}

// A folder's visible rows in listing order, compact: the names stay where the folder's read packed
// them, and a row holds only where its name is, so a listing of many thousand entries takes little
// more memory than its reply. The rows are sorted themselves and carry all that the reply needs,
// so writing it reads them in turn and touches each name once. A big folder's rows and names lie
// in mapped blocks (see big_blocks.h), which go back to the system with the listing.
struct CompactListing {
  struct Row {
    std::uint64_t lead = 0;  // the folded sort key's first bytes after what every key shares
    std::uint64_t size = 0;
    const char* name = nullptr;  // the name as the reply writes it: the lossy text of the raw name
    std::uint32_t position = 0;  // in the folder's own order, which breaks ties
    std::uint32_t key_at = 0;    // where the sort key lies in `keys`, when has_key
    std::uint16_t name_length = 0;
    std::uint16_t key_length = 0;
    bool is_dir = false;
    bool has_extension = false;  // the raw name's extension is valid UTF-8 (see listing_extension)
    bool has_key = false;
  };
  // Declared first, so that it goes last: the chunks and the names of lossy texts lie in it.
  std::unique_ptr<BlockArena> memory = std::make_unique<BlockArena>();
  PackedFolderStats stats;
  // The fully lower-cased names that folding A to Z does not give: only names with other bytes
  // than ASCII that lower-casing changes.
  std::pmr::string keys{big_block_resource()};
  std::pmr::vector<Row> rows{big_block_resource()};
  std::uint64_t items_length = 0;  // the reply's row objects and the commas between them

  std::string_view name(const Row& row) const { return {row.name, row.name_length}; }
  // Its bytes folded with fold_ascii are the fully lower-cased name.
  std::string_view sort_key(const Row& row) const {
    return row.has_key ? std::string_view(keys.data() + row.key_at, row.key_length) : name(row);
  }
};

// Sets the row's name from the raw one: the raw bytes themselves when they are valid UTF-8, else
// their lossy text, kept in the listing's memory. Then keeps its sort key where folding does not
// give it.
void set_name_and_key(CompactListing& listing, std::string_view raw, CompactListing::Row& row) {
  if (is_valid_utf8(raw)) {
    row.name = raw.data();
    row.name_length = static_cast<std::uint16_t>(raw.size());
  } else {
    const std::string text = lossy_utf8(raw);
    char* at = static_cast<char*>(listing.memory->allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), at);
    row.name = at;
    row.name_length = static_cast<std::uint16_t>(text.size());
  }
  const std::string_view name = listing.name(row);
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return;
  const std::string key = to_lower_full(name);
  if (key == name) return;  // then it holds no A to Z either
  row.has_key = true;
  row.key_at = static_cast<std::uint32_t>(listing.keys.size());
  row.key_length = static_cast<std::uint16_t>(key.size());
  listing.keys += key;
}

// The extension of a listed name, from its lossy text: where the raw name's extension is valid
// UTF-8 the text after the last "." is the same bytes.
std::string row_extension(const CompactListing& listing, const CompactListing::Row& row) {
  if (!row.has_extension) return {};
  const std::string_view name = listing.name(row);
  return to_lower_full(name.substr(name.rfind('.') + 1));
}

std::string row_human_size(const CompactListing::Row& row) {
  return row.is_dir ? std::string(kFolderSizeText) : size_text(row.size);
}

// The fixed texts of an item object, between its values.
constexpr std::string_view kItemOpen = "{\"ext\":";
constexpr std::string_view kItemHumanSize = ",\"human_size\":";
constexpr std::string_view kItemFolderName = ",\"is_dir\":true,\"name\":";
constexpr std::string_view kItemFileName = ",\"is_dir\":false,\"name\":";
constexpr std::string_view kItemSize = ",\"size\":";
constexpr std::string_view kItemClose = "}";

void append_item_json(std::string& out, std::string_view ext, std::string_view human_size,
                      bool is_dir, std::string_view name, std::uint64_t size) {
  out += kItemOpen;
  append_json_string(out, ext);
  out += kItemHumanSize;
  append_json_string(out, human_size);
  out += is_dir ? kItemFolderName : kItemFileName;
  append_json_string(out, name);
  out += kItemSize;
  out += std::to_string(size);
  out += kItemClose;
}

// The bytes append_item_json appends.
std::size_t item_json_length(std::string_view ext, std::string_view human_size, bool is_dir,
                             std::string_view name, std::uint64_t size) {
  std::size_t digits = 1;
  for (std::uint64_t rest = size; rest >= 10; rest /= 10) ++digits;
  return kItemOpen.size() + json_string_length(ext) + kItemHumanSize.size() +
         json_string_length(human_size) + (is_dir ? kItemFolderName.size() : kItemFileName.size()) +
         json_string_length(name) + kItemSize.size() + digits + kItemClose.size();
}

CompactListing read_compact_listing(const fs::path& folder) {
  CompactListing listing;
  auto dir = DirHandle::open(folder);
  if (!dir) return listing;
  listing.stats = read_packed_folder_stats(*dir, *listing.memory);
  listing.rows.reserve(listing.stats.count);
  std::uint32_t position = 0;
  for (const auto& chunk : listing.stats.chunks) {
    chunk->for_each([&](std::string_view raw, bool is_dir, std::uint64_t size) {
      CompactListing::Row row;
      row.position = position++;
      row.is_dir = is_dir;
      row.size = size;
      row.has_extension = !raw_extension(raw).empty();
      set_name_and_key(listing, raw, row);
      // Measured here, where the name was just read, so the reply's length is known before its
      // first byte without reading every name once more.
      listing.items_length += item_json_length(row_extension(listing, row), row_human_size(row),
                                               row.is_dir, listing.name(row), row.size);
      listing.rows.push_back(row);
    });
  }
  if (!listing.rows.empty()) listing.items_length += listing.rows.size() - 1;  // the commas
  // The order of listing_order. The sort compares the keys' first bytes as one number and reads
  // the keys only when those are equal; the position breaks ties, which keeps equal names in
  // listing order. Names in one folder often all begin alike ("IMG_", "Track "): the first bytes
  // that tell them apart come after what every name shares.
  std::size_t shared = 0;
  if (!listing.rows.empty()) {
    const std::string_view first = listing.sort_key(listing.rows.front());
    shared = first.size();
    for (const CompactListing::Row& row : listing.rows) {
      const std::string_view key = listing.sort_key(row);
      std::size_t n = 0;
      const std::size_t limit = std::min(shared, key.size());
      while (n < limit && fold_ascii(key[n]) == fold_ascii(first[n])) ++n;
      shared = n;
      if (shared == 0) break;
    }
  }
  for (CompactListing::Row& row : listing.rows)
    row.lead = folded_leading_bytes(listing.sort_key(row).substr(shared));
  using Row = CompactListing::Row;
  std::sort(
      listing.rows.begin(), listing.rows.end(), [&listing, shared](const Row& a, const Row& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        if (a.lead != b.lead) return a.lead < b.lead;
        const int c =
            compare_folded(listing.sort_key(a).substr(shared), listing.sort_key(b).substr(shared));
        if (c != 0) return c < 0;
        return a.position < b.position;
      });
  return listing;
}

constexpr std::size_t kItemJsonOverhead = 64;

std::string reply_head(const std::string& current_path, const std::string& free_space,
                       std::size_t estimate) {
  std::string out;
  out.reserve(128 + current_path.size() * 2 + free_space.size() + estimate);
  out += "{\"current_path\":";
  append_json_string(out, current_path);
  out += ",\"free_space\":";
  append_json_string(out, free_space);
  out += ",\"items\":[";
  return out;
}

void append_reply_tail(std::string& out, const std::optional<std::string>& parent) {
  out += "],\"parent_path\":";
  if (parent) {
    append_json_string(out, *parent);
  } else {
    out += "null";
  }
  out.push_back('}');
}

// A listing on its way out, written straight from the compact rows into one buffer of about a
// piece's size, which goes out and is filled again: a big folder's reply never lies whole in
// memory, and what goes into the socket comes from memory just written. Once a big one is done
// with, its memory goes back to the system.
class ListingReply {
 public:
  ListingReply(CompactListing listing, const std::string& current_path,
               const std::optional<std::string>& parent, const std::string& free_space)
      : listing_(std::move(listing)), head_(reply_head(current_path, free_space, 0)) {
    append_reply_tail(tail_, parent);
  }
  ListingReply(const ListingReply&) = delete;
  ListingReply& operator=(const ListingReply&) = delete;
  ~ListingReply() {
    if (length() < kLargeReply) return;
    listing_ = CompactListing{};
    hand_back_freed_memory();
  }

  std::uint64_t length() const { return head_.size() + listing_.items_length + tail_.size(); }

  Status write(http::BodySink& sink) const {
    std::string piece;
    piece.reserve(kReplyPiece + kReplyPiece / 4);
    piece = head_;
    const auto& rows = listing_.rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // In listing order the rows point all over the names' text, which a big folder's cache
      // cannot hold: the names of the rows a little ahead are fetched while this one is written.
      if (i + kFetchAhead < rows.size()) {
        const CompactListing::Row& ahead = rows[i + kFetchAhead];
        __builtin_prefetch(ahead.name);
        __builtin_prefetch(ahead.name + ahead.name_length);
      }
      const CompactListing::Row& row = rows[i];
      if (i != 0) piece.push_back(',');
      append_item_json(piece, row_extension(listing_, row), row_human_size(row), row.is_dir,
                       listing_.name(row), row.size);
      if (piece.size() >= kReplyPiece) {
        if (auto st = sink.write(piece.data(), piece.size()); !st) return st;
        piece.clear();
      }
    }
    piece += tail_;
    return sink.write(piece.data(), piece.size());
  }

 private:
  CompactListing listing_;
  std::string head_;
  std::string tail_;
};

}  // namespace

std::vector<FileListItem> list_folder_items(const fs::path& folder) {
  const CompactListing listing = read_compact_listing(folder);
  std::vector<FileListItem> items;
  items.reserve(listing.rows.size());
  for (const CompactListing::Row& row : listing.rows) {
    items.push_back(FileListItem{std::string(listing.name(row)), row.is_dir, row.size,
                                 row_human_size(row), row_extension(listing, row)});
  }
  return items;
}

std::string files_json(const std::string& current_path, const std::optional<std::string>& parent,
                       const std::string& free_space, const std::vector<FileListItem>& items) {
  std::size_t estimate = 0;
  for (const FileListItem& item : items)
    estimate += kItemJsonOverhead + item.name.size() + item.ext.size() + item.human_size.size();
  std::string out = reply_head(current_path, free_space, estimate);
  bool first = true;
  for (const FileListItem& item : items) {
    if (!first) out.push_back(',');
    first = false;
    append_item_json(out, item.ext, item.human_size, item.is_dir, item.name, item.size);
  }
  append_reply_tail(out, parent);
  return out;
}

http::Response files_response(const std::string& current_path,
                              const std::optional<std::string>& parent,
                              const std::string& free_space, const fs::path& folder) {
  auto reply = std::make_shared<const ListingReply>(read_compact_listing(folder), current_path,
                                                    parent, free_space);
  const std::uint64_t length = reply->length();
  return json_stream_response(
      length, [reply = std::move(reply)](http::BodySink& sink) { return reply->write(sink); });
}

void handle_files(RouteInput& input) {
  const std::string path = query_path_text(input, "path", PathUse::Read);
  const auto folder = check_request_path(input.context.storage_root, path, PathUse::Read);
  if (!folder) {
    (void)input.reply(text_reply(400, R"({"error":"Invalid path"})"));
    return;
  }
  const std::string free_space = size_text(available_space(input.context.storage_root));
  (void)input.reply(files_response(path, parent_path_text(path), free_space, folder->full.path()));
}

}  // namespace lumo
