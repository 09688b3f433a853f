// The real lumo-file-native program, started as a process with every device path in a temporary
// folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture_card.h"
#include "test_support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

// One start-up mode: the extra environment for the child, and the framebuffer notice its stderr
// must contain.
struct Case {
  const char* name;
  std::vector<std::string> extra_env;
  std::string framebuffer_notice;
};

// In both cases the framebuffer cannot be opened. With TRIMUI_SIMULATOR=1 the notice gives forced
// simulator mode as the reason; with 0 it gives the operating system's file-not-found error.
// Either way the program continues in simulator mode.
const Case kCases[] = {
    {"ForcedSimulator",
     {"TRIMUI_SIMULATOR=1"},
     "[Framebuffer] Notice: Could not open /dev/fb0 (Forced simulator mode). Initializing "
     "Desktop Simulator mode.\n"},
    {"NoFramebufferDevice",
     {"TRIMUI_SIMULATOR=0"},
     "[Framebuffer] Notice: Could not open /dev/fb0 (No such file or directory (os error 2)). "
     "Initializing Desktop Simulator mode.\n"},
};

class ExplorerProgram : public test::FixtureCard, public ::testing::WithParamInterface<Case> {};

TEST_P(ExplorerProgram, StartsAndEndsCleanlyOnTheExitWord) {
  const Case& c = GetParam();
  std::filesystem::create_directories(card);
  test::ChildProcess explorer(test::program_command(test::native_program()),
                              program_env(c.extra_env), dir.path());

  // The exit word is written only after the resolution line appears, so it is sent to a program
  // that has finished printing its start-up.
  ASSERT_TRUE(explorer.wait_for_output("[Lumo-File] Screen Resolution: 1024x768\n", 120s))
      << explorer.stdout_text() << explorer.stderr_text();
  write_command("exit\n");

  EXPECT_EQ(explorer.wait_for_exit(120s), 0);
  const std::string out = explorer.stdout_text();
  const auto banner = out.find("=== Lumo-File: Native Handheld File Explorer & Share Suite ===\n");
  const auto resolution = out.find("[Lumo-File] Screen Resolution: 1024x768\n");
  const auto clean_exit = out.find("[Lumo-File] Clean exit.\n");
  // The banner must be the very first output, and the resolution line must come before the
  // clean-exit line.
  EXPECT_EQ(banner, 0u) << out;
  EXPECT_NE(resolution, std::string::npos) << out;
  EXPECT_NE(clean_exit, std::string::npos) << out;
  EXPECT_LT(resolution, clean_exit) << out;
  EXPECT_NE(explorer.stderr_text().find(c.framebuffer_notice), std::string::npos)
      << explorer.stderr_text();
  // The file holding the exit word must have been taken and deleted.
  EXPECT_FALSE(std::filesystem::exists(cmd));
}

// The name lambda makes each case name the test's suffix, e.g.
// Framebuffers/ExplorerProgram.StartsAndEndsCleanlyOnTheExitWord/ForcedSimulator.
INSTANTIATE_TEST_SUITE_P(Framebuffers, ExplorerProgram, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo
