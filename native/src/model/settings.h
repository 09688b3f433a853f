// The explorer's language setting, kept in settings.json in the app folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "device_paths.h"

namespace lumo {

// <app folder>/settings.json
std::filesystem::path settings_path(const DevicePaths& device);

// True (English) only when the text is one JSON object, white space around it allowed, whose key
// "language" holds exactly the string "en".
bool language_is_english(std::string_view text);

// Reads the settings file; false (Vietnamese) when it is missing, unreadable or says anything else.
bool read_language_setting(const DevicePaths& device);

// Flips the flag, writes {"language":"en"} or {"language":"vi"} (the folder is not created; a
// failed write is ignored) and returns the status text for the new language.
std::string toggle_language(bool& is_english, const DevicePaths& device);

}  // namespace lumo
