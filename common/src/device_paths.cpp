/*
 * Each path is taken from its environment variable when that is set and not empty, otherwise from
 * a built-in default. Nothing is cached: every call reads the environment again. read_device_paths
 * gathers the paths a running program needs into one DevicePaths, reading each variable once.
 */
#include "device_paths.h"

#include <cstdlib>

namespace lumo {
namespace {

std::filesystem::path from_env(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so the default is used.
  if (value != nullptr && *value != '\0') return value;
  return fallback;
}

}  // namespace

std::filesystem::path sd_card_root() {
  return from_env("LUMO_SDCARD_ROOT", "/mnt/SDCARD");
}
std::filesystem::path app_folder() {
  // The default follows LUMO_SDCARD_ROOT: with that set to /tmp/card it is
  // /tmp/card/Apps/lumo-file.
  return from_env("LUMO_APP_DIR", sd_card_root() / "Apps" / "lumo-file");
}
std::filesystem::path command_file_path() {
  return from_env("LUMO_CMD_FILE", "/tmp/lumo_cmd");
}
std::filesystem::path hotspot_marker_path() {
  return from_env("LUMO_HOTSPOT_MARKER", "/tmp/lumo_hotspot/hostapd.conf");
}
std::filesystem::path temp_folder() {
  return from_env("LUMO_TMP_DIR", "/tmp");
}
std::filesystem::path etc_hosts_path() {
  return from_env("LUMO_ETC_HOSTS", "/etc/hosts");
}
std::filesystem::path resolv_conf_path() {
  return from_env("LUMO_RESOLV_CONF", "/etc/resolv.conf");
}
std::filesystem::path framebuffer_device() {
  return from_env("LUMO_FB_DEVICE", "/dev/fb0");
}
std::filesystem::path input_device_dir() {
  return from_env("LUMO_INPUT_DIR", "/dev/input");
}

DevicePaths read_device_paths() {
  DevicePaths paths;
  paths.sd_card = sd_card_root();
  // Builds on the card root just read instead of calling app_folder(), which would read
  // LUMO_SDCARD_ROOT a second time; the result is the same.
  paths.app_folder = from_env("LUMO_APP_DIR", paths.sd_card / "Apps" / "lumo-file");
  paths.command_file = command_file_path();
  paths.hotspot_marker = hotspot_marker_path();
  paths.temp_folder = temp_folder();
  paths.framebuffer = framebuffer_device();
  paths.input_dir = input_device_dir();
  return paths;
}

}  // namespace lumo
