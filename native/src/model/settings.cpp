/*
 * Reads and writes the language flag as a one-key JSON object in the app folder's settings file.
 * Reading counts as English only on an exact match, and toggling flips the caller's flag before
 * writing the new value.
 */
#include "model/settings.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "device_paths.h"
#include "file_read.h"
#include "utf8_text.h"

namespace lumo {

std::filesystem::path settings_path(const DevicePaths& device) {
  return device.app_folder / "settings.json";
}

bool language_is_english(std::string_view text) {
  // JSON text never holds a raw NUL byte; the parser would take one for the end of the input and
  // accept whatever precedes it.
  if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF") ||
      text.find('\0') != std::string_view::npos)
    return false;
  try {
    // Parsing with exceptions turned off turns malformed input into a discarded value rather than
    // a throw, so the check below handles it.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return false;
    auto it = value.find("language");
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "en";
  } catch (const std::exception&) {
    return false;
  }
}

bool read_language_setting(const DevicePaths& device) {
  const auto data = read_whole_file(settings_path(device));
  return data && language_is_english(*data);
}

std::string toggle_language(bool& is_english, const DevicePaths& device) {
  // The flag flips even when the write fails, so the shown language and the file can disagree
  // until a later toggle writes again.
  is_english = !is_english;
  (void)write_file_atomically(settings_path(device),
                              is_english ? R"({"language":"en"})" : R"({"language":"vi"})");
  return is_english ? "Switched language to: English"
                    : "Đã đổi ngôn ngữ sang: Tiếng Việt (Mặc định)";
}

}  // namespace lumo
