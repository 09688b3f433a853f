/*
 * Keeps the favorites list in a JSON file. Loading reads the file and requires valid UTF-8. It
 * then turns numbers too large for a double into 0 and runs a SAX parse through FavoritesReader,
 * which accepts only an array of {name, path, is_dir} objects or three-value arrays. Any failure,
 * or an empty list, makes load_favorites copy the unusable bytes to favorites.json.invalid and
 * then write and return the defaults. Saving serializes the whole list as pretty JSON and writes
 * it atomically; toggle_favorite adds or removes one path and saves at once.
 */
#include "model/favorites.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "atomic_file.h"
#include "file_read.h"
#include "utf8_text.h"

namespace lumo {
namespace {

using Json = nlohmann::json;

// Checks the accepted form while the parser reads it, so that repeated keys, wrong value types and
// extra array values are refused (a value tree would silently keep one of two repeated keys).
class FavoritesReader final : public nlohmann::json_sax<Json> {
 public:
  // Items in file order, each added when its object or triple closes; read them only after
  // complete() holds.
  std::vector<FavoriteItem> items;

  bool null() override { return value(Value::Other); }
  // Scalars are stashed in pending_string_ or pending_bool_ and then checked by value(), which
  // knows the key or triple slot they fill.
  bool boolean(bool v) override {
    pending_bool_ = v;
    return value(Value::Bool);
  }
  // A number or null is never a valid field value; it passes only as the value of an unknown key.
  bool number_integer(number_integer_t) override { return value(Value::Other); }
  bool number_unsigned(number_unsigned_t) override { return value(Value::Other); }
  bool number_float(number_float_t, const string_t&) override { return value(Value::Other); }
  bool string(string_t& v) override {
    pending_string_ = std::move(v);
    return value(Value::String);
  }
  // Returning false from any handler stops the parse, and sax_parse then reports failure.
  bool binary(binary_t&) override { return false; }

  // An object nested anywhere under an unknown key only raises skip_depth_; otherwise objects are
  // allowed only as items of the top array, and each starts with a fresh item and no keys seen.
  bool start_object(std::size_t) override {
    if (skip_depth_ > 0 || in_object_skipped_value()) {
      ++skip_depth_;
      return true;
    }
    if (level_ != Level::TopArray) return false;
    level_ = Level::Object;
    current_ = {};
    seen_name_ = seen_path_ = seen_is_dir_ = false;
    key_ = Key::None;
    return true;
  }
  // A repeated known key is refused; an unknown key is marked Skipped so its value, of any shape,
  // is passed over.
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    if (level_ != Level::Object) return false;
    if (k == "name") {
      if (seen_name_) return false;
      seen_name_ = true;
      key_ = Key::Name;
    } else if (k == "path") {
      if (seen_path_) return false;
      seen_path_ = true;
      key_ = Key::Path;
    } else if (k == "is_dir") {
      if (seen_is_dir_) return false;
      seen_is_dir_ = true;
      key_ = Key::IsDir;
    } else {
      key_ = Key::Skipped;
    }
    return true;
  }
  bool end_object() override {
    if (skip_depth_ > 0) return end_skipped();
    // An object missing any of the three keys is refused, e.g. {"name":"a","path":"/a"}.
    if (level_ != Level::Object || !(seen_name_ && seen_path_ && seen_is_dir_)) return false;
    items.push_back(std::move(current_));
    level_ = Level::TopArray;
    return true;
  }
  // The first array opens the top list, an array inside it is a triple item, and an array any
  // deeper is refused.
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0 || in_object_skipped_value()) {
      ++skip_depth_;
      return true;
    }
    if (level_ == Level::Start) {
      level_ = Level::TopArray;
      return true;
    }
    if (level_ != Level::TopArray) return false;
    level_ = Level::Triple;
    current_ = {};
    triple_count_ = 0;
    return true;
  }
  bool end_array() override {
    if (skip_depth_ > 0) return end_skipped();
    if (level_ == Level::Triple) {
      // A triple of two values is refused here; one of four values has already failed in value().
      if (triple_count_ != 3) return false;
      items.push_back(std::move(current_));
      level_ = Level::TopArray;
      return true;
    }
    // Closing the top array marks the parse done; strict parsing in parse_favorites refuses
    // anything after it.
    if (level_ != Level::TopArray) return false;
    level_ = Level::Done;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool complete() const { return level_ == Level::Done; }

 private:
  // Level tracks where the parser stands: before the top array, inside it, inside an item object
  // or triple, or after it.
  enum class Level { Start, TopArray, Object, Triple, Done };
  enum class Key { None, Name, Path, IsDir, Skipped };
  enum class Value { String, Bool, Other };

  bool in_object_skipped_value() const { return level_ == Level::Object && key_ == Key::Skipped; }

  // Leaving the outermost skipped container also ends the unknown key's value, so the object's
  // next key is expected.
  bool end_skipped() {
    --skip_depth_;
    if (skip_depth_ == 0) key_ = Key::None;
    return true;
  }

  bool value(Value kind) {
    if (skip_depth_ > 0) return true;
    if (level_ == Level::Object) {
      // The key is cleared before the check, so each key takes exactly one value.
      Key key = key_;
      key_ = Key::None;
      switch (key) {
        case Key::Name:
          if (kind != Value::String) return false;
          current_.name = std::move(pending_string_);
          return true;
        case Key::Path:
          if (kind != Value::String) return false;
          current_.path = std::move(pending_string_);
          return true;
        case Key::IsDir:
          if (kind != Value::Bool) return false;
          current_.is_dir = pending_bool_;
          return true;
        case Key::Skipped:
          return true;
        case Key::None:
          return false;
      }
      return false;
    }
    if (level_ == Level::Triple) {
      // triple_count_ keeps counting past the third value, so a fourth value lands in default and
      // fails.
      switch (triple_count_++) {
        case 0:
          if (kind != Value::String) return false;
          current_.name = std::move(pending_string_);
          return true;
        case 1:
          if (kind != Value::String) return false;
          current_.path = std::move(pending_string_);
          return true;
        case 2:
          if (kind != Value::Bool) return false;
          current_.is_dir = pending_bool_;
          return true;
        default:
          return false;
      }
    }
    return false;  // a scalar at the top or directly in the top array
  }

  Level level_ = Level::Start;
  Key key_ = Key::None;
  // Depth of the containers open inside an unknown key's value; while above zero, every event is
  // accepted and ignored.
  int skip_depth_ = 0;
  int triple_count_ = 0;
  bool seen_name_ = false;
  bool seen_path_ = false;
  bool seen_is_dir_ = false;
  FavoriteItem current_;
  std::string pending_string_;
  bool pending_bool_ = false;
};

// A file that cannot be read or is not valid UTF-8 counts as unusable, which sends load_favorites
// to the defaults.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  auto data = read_whole_file(path);
  if (!data || !is_valid_utf8(*data)) return std::nullopt;
  return data;
}

}  // namespace

std::filesystem::path favorites_path(const DevicePaths& device) {
  std::error_code ec;
  const std::filesystem::path& folder = device.app_folder;
  // An error from exists counts as a missing folder.
  if (std::filesystem::exists(folder, ec)) return folder / "favorites.json";
  return "favorites.json";
}

std::vector<FavoriteItem> default_favorites(const DevicePaths& device) {
  // The defaults are joined to the card path as text with "/", not as path components.
  const std::string root = device.sd_card.native();
  return {
      {"SD Card Root", root, true},
      {"GBA Games", root + "/Roms/GBA", true},
      {"Super Nintendo", root + "/Roms/SFC", true},
      {"PlayStation", root + "/Roms/PS", true},
      {"RetroArch Saves", root + "/RetroArch/.retroarch/saves", true},
      {"Boxart & Screenshots", root + "/Imgs", true},
      {"Downloads", root + "/Downloads", true},
  };
}

namespace {

// The defaults replace a file that cannot be used. One the user broke by hand still holds their
// pins, so its bytes are kept in favorites.json.invalid first (a missing, blank or "[]" file holds
// nothing worth keeping).
void keep_unusable_favorites(const std::filesystem::path& path) {
  const auto data = read_whole_file(path);
  if (!data) return;
  // A file of white space alone is blank, and "[ ]" with spaces inside parses as an empty array,
  // so neither is copied.
  const bool blank = data->find_first_not_of(" \t\r\n") == std::string::npos;
  // Parsed without exceptions: bad JSON yields a discarded value, which is not an array, so its
  // bytes are kept.
  const auto json = Json::parse(*data, nullptr, false);
  if (blank || (json.is_array() && json.empty())) return;
  std::filesystem::path kept = path;
  kept += ".invalid";
  (void)write_file_atomically(kept, *data);
}

// The parser refuses a number beyond the range of a double (1e400) as an error, but an unknown
// key's value is skipped whatever it is. Such numbers outside strings become 0, which every known
// key refuses just the same as a number.
std::string without_overflowing_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Inside a string every byte is copied, and a backslash copies the next byte too, so an
    // escaped quote does not end the string.
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size())
        out += text[++i];
      else if (c == '"')
        in_string = false;
      ++i;
      continue;
    }
    if (c == '"') in_string = true;
    // Outside strings, a run starts at a minus sign or a digit and takes every following digit,
    // sign, dot or exponent letter, e.g. "-1e400," gives the run "-1e400".
    if (c != '-' && (c < '0' || c > '9')) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && std::strchr("0123456789+-.eE", text[end]) != nullptr) ++end;
    const std::string number(text.substr(i, end - i));
    char* stop = nullptr;
    // strtod gives an infinity for a magnitude beyond a double. Only a run it reads entirely and
    // that overflows becomes "0": "1e400" turns into 0, while a malformed run such as "1-2" stays
    // for the parser to refuse.
    const double value = std::strtod(number.c_str(), &stop);
    const bool whole = stop == number.c_str() + number.size();
    out += whole && std::isinf(value) ? std::string("0") : number;
    i = end;
  }
  return out;
}

}  // namespace

std::optional<std::vector<FavoriteItem>> parse_favorites(std::string_view text) {
  // The parser would skip a byte-order mark; the file form allows only JSON white space. JSON text
  // never holds a raw NUL byte, and the parser would take one for the end of the input.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  FavoritesReader reader;
  bool ok = false;
  try {
    // The last argument asks for strict parsing, so text after the closing bracket fails the
    // parse.
    ok = Json::sax_parse(without_overflowing_numbers(text), &reader,
                         nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  // An empty list is refused, so a "[]" file brings back the defaults.
  if (!ok || !reader.complete() || reader.items.empty()) return std::nullopt;
  return std::move(reader.items);
}

std::string serialize_favorites(const std::vector<FavoriteItem>& items) {
  // ordered_json keeps the keys in insertion order: name, path, is_dir.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FavoriteItem& item : items) {
    nlohmann::ordered_json object;
    object["name"] = item.name;
    object["path"] = item.path;
    object["is_dir"] = item.is_dir;
    list.push_back(std::move(object));
  }
  // With ensure_ascii off, UTF-8 is written as is; replace turns invalid UTF-8 in a name or path
  // into U+FFFD instead of throwing.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<FavoriteItem> load_favorites(const DevicePaths& device) {
  const std::filesystem::path path = favorites_path(device);
  if (auto text = read_text_file(path)) {
    if (auto items = parse_favorites(*text)) return std::move(*items);
  }
  // The broken bytes are copied aside before the defaults are saved over the same path.
  keep_unusable_favorites(path);
  std::vector<FavoriteItem> defaults = default_favorites(device);
  save_favorites(defaults, device);
  return defaults;
}

void save_favorites(const std::vector<FavoriteItem>& items, const DevicePaths& device) {
  std::error_code ec;
  // Made absolute so that a bare favorites.json still has a parent folder to create; on an error
  // nothing is written.
  std::filesystem::path path = std::filesystem::absolute(favorites_path(device), ec);
  if (ec) return;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)write_file_atomically(path, serialize_favorites(items));
}

bool toggle_favorite(std::vector<FavoriteItem>& items, const std::filesystem::path& path,
                     std::string_view name, bool is_dir, const DevicePaths& device) {
  // Paths are compared and stored as their lossy UTF-8 text, the form the JSON file holds, so
  // "/a/b" and "/a/b/" are different favorites.
  std::string text = lossy_utf8(path.native());
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->path == text) {
      // Returning right after the erase removes only the first match and never touches the
      // invalidated iterator.
      items.erase(it);
      save_favorites(items, device);
      return false;
    }
  }
  items.push_back(FavoriteItem{std::string(name), std::move(text), is_dir});
  save_favorites(items, device);
  return true;
}

}  // namespace lumo
