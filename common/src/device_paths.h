// The fixed device paths of the handheld, in one place. Each can be moved by an environment
// variable so tests run against temporary folders and never touch the machine's real paths.
#pragma once

#include <filesystem>

namespace lumo {

std::filesystem::path sd_card_root();       // LUMO_SDCARD_ROOT, default "/mnt/SDCARD"
std::filesystem::path app_folder();         // LUMO_APP_DIR, default <sd card>/Apps/lumo-file
std::filesystem::path command_file_path();  // LUMO_CMD_FILE, default "/tmp/lumo_cmd"
std::filesystem::path
hotspot_marker_path();  // LUMO_HOTSPOT_MARKER, default "/tmp/lumo_hotspot/hostapd.conf"
std::filesystem::path temp_folder();         // LUMO_TMP_DIR, default "/tmp"
std::filesystem::path etc_hosts_path();      // LUMO_ETC_HOSTS, default "/etc/hosts"
std::filesystem::path resolv_conf_path();    // LUMO_RESOLV_CONF, default "/etc/resolv.conf"
std::filesystem::path framebuffer_device();  // LUMO_FB_DEVICE, default "/dev/fb0"
std::filesystem::path input_device_dir();    // LUMO_INPUT_DIR, default "/dev/input"

// The paths a program uses while it runs, each read from the environment once (the explorer reads
// them at start-up and keeps them in its state), with the variables and defaults above.
struct DevicePaths {
  std::filesystem::path sd_card;         // sd_card_root()
  std::filesystem::path app_folder;      // app_folder()
  std::filesystem::path command_file;    // command_file_path()
  std::filesystem::path hotspot_marker;  // hotspot_marker_path()
  std::filesystem::path temp_folder;     // temp_folder()
  std::filesystem::path framebuffer;     // framebuffer_device()
  std::filesystem::path input_dir;       // input_device_dir()
};

DevicePaths read_device_paths();

}  // namespace lumo
