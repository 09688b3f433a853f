/*
 * Checks how the explorer takes input and paces its frames, mostly in-process. read_command_file
 * reads a one-word command file and deletes it. next_input takes that file ahead of the button
 * channel. dispatch_button always asks for a redraw, and only Exit clears running. run_frame_pass
 * and run_frame_loop present a frame only after something changed. The FrameLoop fixture sets
 * LUMO_CMD_FILE to a temporary folder before the state is built and backs the framebuffer with a
 * small byte vector, so a present shows up as the vector turning into background pixels. Startup
 * and start-folder tests set the card root through LUMO_SDCARD_ROOT.
 */
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device_paths.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "test_support.h"

namespace lumo {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Each case reads the file once, then checks that it is gone and that a second read yields
// nothing. Blanks, CR LF and letter case are ignored. Anything that is not exactly one known word
// (an unknown word, two words, an empty file) yields no button but is still deleted.
TEST(ReadCommandFile, TakesKnownWordsAndDropsTheRest) {
  struct Case {
    const char* name;
    std::string contents;
    std::optional<Button> button;
  };
  const Case cases[] = {
      {"lower case with blanks and a line end", "  pagedown \r\n", Button::R1},
      {"plain word", "EXIT", Button::Exit},
      {"Unicode spelling", "\u017Felect\n", Button::Select},
      {"word outside the table", "jump\n", std::nullopt},
      {"two words", "up down", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so a file left by one case cannot feed the next.
    TempDir dir;
    test::write_file(dir / "cmd", c.contents);
    EXPECT_EQ(read_command_file(dir / "cmd"), c.button);
    EXPECT_FALSE(std::filesystem::exists(dir / "cmd")) << "a read command file is deleted";
    EXPECT_EQ(read_command_file(dir / "cmd"), std::nullopt);
  }
}

// Input that is not readable text is left in place: a missing path, bytes that are not valid
// UTF-8, and a directory, whose contents must survive.
TEST(ReadCommandFile, LeavesWhatCannotBeReadAsText) {
  TempDir dir;
  EXPECT_EQ(read_command_file(dir / "missing"), std::nullopt);

  test::write_file(dir / "binary", "EX\xFFIT");
  EXPECT_EQ(read_command_file(dir / "binary"), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir / "binary"));

  std::filesystem::create_directory(dir / "folder");
  test::write_file(dir / "folder" / "inner", "exit");
  EXPECT_EQ(read_command_file(dir / "folder"), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir / "folder" / "inner"));
}

TEST(ReadCommandFile, WordOfAFileThatCannotBeDeletedIsDropped) {
  // A thread's name file under /proc can be read but never deleted, even by root.
  char old_name[32] = {};
  // PR_GET_NAME writes up to 16 bytes, so 32 leaves room.
  ASSERT_EQ(prctl(PR_GET_NAME, old_name, 0, 0, 0), 0);
  // Renaming the thread makes its name file read back as exit plus a newline, a word the parser
  // would accept. Because that file cannot be deleted, a null result shows the word is dropped
  // when deletion fails.
  ASSERT_EQ(prctl(PR_SET_NAME, "exit", 0, 0, 0), 0);
  const std::filesystem::path name_file = "/proc/thread-self/comm";
  const bool readable = test::read_file(name_file) == "exit\n";
  std::optional<Button> taken;
  if (readable) taken = read_command_file(name_file);
  // The old name is restored before any skip or assertion, so later tests keep the original thread
  // name.
  prctl(PR_SET_NAME, old_name, 0, 0, 0);
  if (!readable) GTEST_SKIP() << "thread name file not readable here";
  EXPECT_EQ(taken, std::nullopt);
}

// An explorer state over a small in-memory screen, with the command file in a temporary folder.
class FrameLoop : public testing::Test {
 protected:
  // The command path is read from the environment while ExplorerState is being built, so cmd_env_
  // must already be set. The framebuffer is 8 by 4 pixels at 32 bits per pixel over screen_, which
  // is 8 * 4 * 4 = 128 bytes.
  FrameLoop()
      : cmd_env_("LUMO_CMD_FILE", (dir_ / "lumo_cmd").string()),
        state_{Framebuffer::with_mapping(8, 4, 32, screen_.data(), screen_.size())} {
    // Fresh channels let tests queue buttons and update results directly, with no input thread.
    state_.buttons = std::make_shared<Channel<Button>>();
    state_.updates = std::make_shared<Channel<UpdateInfo>>();
  }

  // The word is written under a temporary name and renamed in, so a reader never sees a
  // half-written word.
  void write_command(const std::string& word) {
    test::write_file(dir_ / "lumo_cmd.tmp", word);
    std::filesystem::rename(dir_ / "lumo_cmd.tmp", dir_ / "lumo_cmd");
  }
  bool command_file_exists() const { return std::filesystem::exists(dir_ / "lumo_cmd"); }

  // Marks the screen memory so the next present is visible.
  void scribble_screen() { std::fill(screen_.begin(), screen_.end(), std::uint8_t{0x5A}); }
  // Builds each 32-bit pixel little-endian from its four bytes (byte 3 most significant). Returns
  // true only if every pixel equals kScreenBackground, meaning a present overwrote the whole
  // scribbled fill.
  bool frame_presented() const {
    for (std::size_t i = 0; i < screen_.size(); i += 4) {
      std::uint32_t word = 0;
      for (int b = 3; b >= 0; --b) word = word << 8 | screen_[i + b];
      if (word != kScreenBackground) return false;
    }
    return true;
  }

  // Calls next_input until it returns nothing, recording the order in which file and channel
  // buttons come out.
  std::vector<Button> drain_order() {
    std::vector<Button> order;
    while (auto button = next_input(state_)) order.push_back(*button);
    return order;
  }

  // Members are built in declaration order. The folder exists before the environment names a file
  // in it, and screen_ is sized and filled before state_ maps its data.
  TempDir dir_;
  ScopedEnv cmd_env_;
  std::vector<std::uint8_t> screen_ = std::vector<std::uint8_t>(8 * 4 * 4, 0x5A);
  ExplorerState state_;
};

TEST_F(FrameLoop, CommandFileComesFromTheEnvironment) {
  EXPECT_EQ(state_.command_file, dir_ / "lumo_cmd");
}

TEST_F(FrameLoop, CommandFileIsTakenBeforeQueuedButtons) {
  state_.buttons->send(Button::Up);
  state_.buttons->send(Button::Down);
  write_command("select\n");
  // The file's word comes first even though both channel buttons were queued earlier.
  EXPECT_EQ(drain_order(), (std::vector<Button>{Button::Select, Button::Up, Button::Down}));
  EXPECT_FALSE(command_file_exists());
}

TEST_F(FrameLoop, UnknownWordIsDeletedAndTheChannelReadInTheSameStep) {
  state_.buttons->send(Button::Left);
  write_command("teleport");
  // An unknown word yields no button of its own. The same call still deletes the file and goes on
  // to the channel.
  EXPECT_EQ(next_input(state_), Button::Left);
  EXPECT_FALSE(command_file_exists());
  EXPECT_EQ(next_input(state_), std::nullopt);
}

// Every non-Exit button sets redraw and leaves running true. Exit clears running but still asks
// for a redraw, so a last frame is drawn.
TEST_F(FrameLoop, EveryDispatchedButtonAsksForARedrawAndOnlyExitStops) {
  for (Button b : {Button::Up, Button::A, Button::Filter, Button::Select, Button::Start}) {
    state_.redraw = false;
    dispatch_button(state_, b);
    EXPECT_TRUE(state_.redraw) << static_cast<int>(b);
    EXPECT_TRUE(state_.running) << static_cast<int>(b);
  }
  state_.redraw = false;
  dispatch_button(state_, Button::Exit);
  EXPECT_TRUE(state_.redraw);
  EXPECT_FALSE(state_.running);
}

TEST_F(FrameLoop, ExitStillHandlesQueuedButtonsDrawsOnceAndEnds) {
  write_command("exit");
  state_.buttons->send(Button::Down);
  state_.buttons->send(Button::Exit);
  state_.buttons->send(Button::Right);
  state_.redraw = false;
  // The single pass takes the file's exit, then Down, Exit and Right from the channel: all queued
  // input is consumed, not just the input up to Exit. It then presents, and the loop stops because
  // running is false.
  run_frame_loop(state_);  // returns after the one pass that saw Exit
  EXPECT_FALSE(state_.running);
  EXPECT_FALSE(command_file_exists());
  EXPECT_EQ(state_.buttons->try_receive(), std::nullopt) << "queued buttons were all taken";
  EXPECT_TRUE(frame_presented());
  // Drawing the frame clears the redraw request.
  EXPECT_FALSE(state_.redraw);
}

TEST_F(FrameLoop, FramesAreDrawnOnlyWhenSomethingChanged) {
  run_frame_pass(state_);  // first pass: redraw is set at start-up
  EXPECT_TRUE(frame_presented());

  // The screen is refilled so that only a later present makes frame_presented true again.
  scribble_screen();
  run_frame_pass(state_);  // idle
  EXPECT_FALSE(frame_presented());

  // An update result is stored in last_update and counts as a change that needs a redraw.
  state_.updates->send(UpdateInfo{"1.2.2", "1.3.0", "http://x/lumo-file.zip", "new", true});
  run_frame_pass(state_);
  EXPECT_TRUE(frame_presented());
  ASSERT_TRUE(state_.last_update.has_value());
  EXPECT_EQ(state_.last_update->latest_version, "1.3.0");

  scribble_screen();
  run_frame_pass(state_);  // the update result caused exactly one redraw
  EXPECT_FALSE(frame_presented());

  write_command("teleport");  // a dropped word is no input: nothing to draw
  run_frame_pass(state_);
  EXPECT_FALSE(frame_presented());
  EXPECT_FALSE(command_file_exists());

  // B is a real button, so a frame is drawn, and running stays true because only Exit stops.
  write_command("B");
  run_frame_pass(state_);
  EXPECT_TRUE(frame_presented());
  EXPECT_TRUE(state_.running);
}

// start_threads is false so that startup spawns no input or update thread and the returned state
// can be inspected undisturbed.
TEST(Startup, BuildsTheStateOverTheSimulator) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sd");
  ScopedEnv sd("LUMO_SDCARD_ROOT", (dir / "sd").string());
  StartupOptions options;
  options.framebuffer = FramebufferOptions{dir / "fb0", "1"};
  options.start_threads = false;
  // stdout is compared exactly (banner, then resolution line). stderr is captured only to keep
  // framebuffer notices out of the log.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto state = startup(options);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "=== Lumo-File: Native Handheld File Explorer & Share Suite ===\n"
            "[Lumo-File] Screen Resolution: 1024x768\n");
  EXPECT_EQ(state->current_dir, dir / "sd");
  EXPECT_TRUE(state->running);
  EXPECT_TRUE(state->redraw);
  // The state starts on Browse with running and redraw set, so the first frame pass draws.
  EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);
  ASSERT_TRUE(state->buttons);
  ASSERT_TRUE(state->updates);
}

TEST(StartFolder, FallsBackToTheWorkingFolderWithoutACard) {
  TempDir dir;
  {
    ScopedEnv sd("LUMO_SDCARD_ROOT", (dir / "card").string());
    // While the configured card folder is missing, the start folder is the working folder. Once
    // the folder exists, the card root is used.
    EXPECT_EQ(choose_start_folder(read_device_paths()), std::filesystem::current_path());
  }
  std::filesystem::create_directory(dir / "card");
  ScopedEnv sd("LUMO_SDCARD_ROOT", (dir / "card").string());
  EXPECT_EQ(choose_start_folder(read_device_paths()), dir / "card");
}

}  // namespace
}  // namespace lumo
