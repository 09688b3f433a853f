#include <gtest/gtest.h>

#include "device_paths.h"
#include "test_support.h"

namespace lumo {
namespace {

TEST(DevicePaths, DefaultsAndOverrides) {
  {
    test::ScopedEnv a("LUMO_SDCARD_ROOT", std::nullopt);
    test::ScopedEnv b("LUMO_APP_DIR", std::nullopt);
    test::ScopedEnv c("LUMO_CMD_FILE", std::nullopt);
    EXPECT_EQ(sd_card_root(), "/mnt/SDCARD");
    EXPECT_EQ(app_folder(), "/mnt/SDCARD/Apps/lumo-file");
    EXPECT_EQ(command_file_path(), "/tmp/lumo_cmd");
  }
  test::ScopedEnv a("LUMO_SDCARD_ROOT", "/x/card");
  EXPECT_EQ(app_folder(), "/x/card/Apps/lumo-file");
}

}  // namespace
}  // namespace lumo
