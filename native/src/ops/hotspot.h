// Switching the handheld's own Wi-Fi hotspot through the app folder's hotspot.sh, which keeps the
// hotspot marker file while the hotspot runs.
#pragma once

#include <filesystem>

namespace lumo {

// Runs <app folder>/hotspot.sh toggle (or ./hotspot.sh toggle when that cannot be started at all),
// waits for it, then pauses 300 ms. Its output and exit status are not looked at.
void toggle_hotspot(const std::filesystem::path& app_folder);

// True while the hotspot marker file (`marker`, the device's hotspot marker path) exists.
bool hotspot_is_on(const std::filesystem::path& marker);

}  // namespace lumo
