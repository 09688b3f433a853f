/*
 * Checks where each device location comes from: a location uses its environment variable when that
 * variable is set, and a fixed default otherwise. The default app folder is built under the card
 * root, so it follows a moved card. The single-value functions and the read_device_paths snapshot
 * are held to the same defaults.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_paths.h"
#include "test_support.h"

namespace lumo {
namespace {

TEST(DevicePaths, DefaultsAndOverrides) {
  {
    // All three variables are unset only for this inner block, so the defaults show here and the
    // guards restore the variables at the closing brace.
    test::ScopedEnv a("LUMO_SDCARD_ROOT", std::nullopt);
    test::ScopedEnv b("LUMO_APP_DIR", std::nullopt);
    test::ScopedEnv c("LUMO_CMD_FILE", std::nullopt);
    EXPECT_EQ(sd_card_root(), "/mnt/SDCARD");
    EXPECT_EQ(app_folder(), "/mnt/SDCARD/Apps/lumo-file");
    EXPECT_EQ(command_file_path(), "/tmp/lumo_cmd");
  }
  // Only the card root is moved here, and the app folder is expected under it: "/x/card" plus
  // "/Apps/lumo-file".
  test::ScopedEnv a("LUMO_SDCARD_ROOT", "/x/card");
  EXPECT_EQ(app_folder(), "/x/card/Apps/lumo-file");
}

// The value the explorer keeps reads the same variables, with the same defaults.
TEST(DevicePaths, ReadOnceIntoOneValue) {
  // Each case ties a variable to the DevicePaths member it fills through a pointer to member, so
  // one loop checks all five fields.
  struct Case {
    const char* variable;
    std::filesystem::path DevicePaths::*field;
    const char* fallback;
  };
  const Case cases[] = {
      {"LUMO_SDCARD_ROOT", &DevicePaths::sd_card, "/mnt/SDCARD"},
      {"LUMO_APP_DIR", &DevicePaths::app_folder, "/mnt/SDCARD/Apps/lumo-file"},
      {"LUMO_CMD_FILE", &DevicePaths::command_file, "/tmp/lumo_cmd"},
      {"LUMO_HOTSPOT_MARKER", &DevicePaths::hotspot_marker, "/tmp/lumo_hotspot/hostapd.conf"},
      {"LUMO_TMP_DIR", &DevicePaths::temp_folder, "/tmp"},
  };
  {
    // The guards are kept alive until the brace, so all five variables stay unset together while
    // the snapshot is read.
    std::vector<std::unique_ptr<test::ScopedEnv>> unset;
    for (const Case& c : cases)
      unset.push_back(std::make_unique<test::ScopedEnv>(c.variable, std::nullopt));
    const DevicePaths defaults = read_device_paths();
    for (const Case& c : cases) EXPECT_EQ(defaults.*c.field, c.fallback) << c.variable;
  }
  std::vector<std::unique_ptr<test::ScopedEnv>> set;
  for (const Case& c : cases)
    set.push_back(std::make_unique<test::ScopedEnv>(c.variable, std::string("/x/") + c.variable));
  const DevicePaths moved = read_device_paths();
  for (const Case& c : cases)
    EXPECT_EQ(moved.*c.field, std::string("/x/") + c.variable) << c.variable;
  set[1].reset();  // LUMO_APP_DIR unset: the app folder follows the card
  // The old guard is dropped before the new one is made, so its restore runs first and the unset
  // made by the new guard is the one left in force.
  set[1] = std::make_unique<test::ScopedEnv>("LUMO_APP_DIR", std::nullopt);
  // The card root is still "/x/LUMO_SDCARD_ROOT", so the app folder becomes that path plus
  // "/Apps/lumo-file".
  EXPECT_EQ(read_device_paths().app_folder, "/x/LUMO_SDCARD_ROOT/Apps/lumo-file");
}

}  // namespace
}  // namespace lumo
