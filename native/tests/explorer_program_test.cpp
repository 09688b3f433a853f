// The real lumo-file-native program, started as a process with every device path in a temporary
// folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

TEST(ExplorerProgram, StartsAndEndsCleanlyOnTheExitWord) {
  struct Case {
    const char* name;
    std::vector<std::string> extra_env;
    std::string framebuffer_notice;
  };
  const Case cases[] = {
      {"forced simulator",
       {"TRIMUI_SIMULATOR=1"},
       "[Framebuffer] Notice: Could not open /dev/fb0 (Forced simulator mode). Initializing "
       "Desktop Simulator mode.\n"},
      {"no framebuffer device",
       {"TRIMUI_SIMULATOR=0"},
       "[Framebuffer] Notice: Could not open /dev/fb0 (No such file or directory (os error 2)). "
       "Initializing Desktop Simulator mode.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / "sd");
    const auto cmd = dir / "lumo_cmd";
    std::vector<std::string> env = {
        "LUMO_CMD_FILE=" + cmd.string(),
        "LUMO_SDCARD_ROOT=" + (dir / "sd").string(),
        "LUMO_TMP_DIR=" + dir.path().string(),
        "LUMO_FB_DEVICE=" + (dir / "no-fb0").string(),
        "LUMO_INPUT_DIR=" + (dir / "no-input").string(),
    };
    env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
    test::ChildProcess explorer(test::program_command(test::native_program()), env, dir.path());

    ASSERT_TRUE(explorer.wait_for_output("[Lumo-File] Screen Resolution: 1024x768\n", 120s))
        << explorer.stdout_text() << explorer.stderr_text();
    // Written beside and moved into place, so the program never sees a half-written word.
    test::write_file(dir / "lumo_cmd.part", "exit\n");
    std::filesystem::rename(dir / "lumo_cmd.part", cmd);

    EXPECT_EQ(explorer.wait_for_exit(120s), 0);
    const std::string out = explorer.stdout_text();
    const auto banner =
        out.find("=== Lumo-File: Native Handheld File Explorer & Share Suite ===\n");
    const auto resolution = out.find("[Lumo-File] Screen Resolution: 1024x768\n");
    const auto clean_exit = out.find("[Lumo-File] Clean exit.\n");
    EXPECT_EQ(banner, 0u) << out;
    EXPECT_NE(resolution, std::string::npos) << out;
    EXPECT_NE(clean_exit, std::string::npos) << out;
    EXPECT_LT(resolution, clean_exit) << out;
    EXPECT_NE(explorer.stderr_text().find(c.framebuffer_notice), std::string::npos)
        << explorer.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(cmd));
  }
}

}  // namespace
}  // namespace lumo
