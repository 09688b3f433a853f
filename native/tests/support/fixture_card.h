// A fixture SD card in a temporary folder, with the environment pointing the explorer at it (card
// root, app folder, command file, temporary files): explorer states drawing into memory, and the
// environment and key words for the real program on the same card.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "current_folder.h"
#include "draw/text_renderer.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "test_support.h"

namespace lumo::test {

class FixtureCard : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path card = dir / "SDCARD";
  std::filesystem::path app = card / "Apps" / "lumo-file";
  std::filesystem::path cmd = dir / "lumo_cmd";
  ScopedEnv card_env{"LUMO_SDCARD_ROOT", card.native()};
  ScopedEnv app_env{"LUMO_APP_DIR", app.native()};
  ScopedEnv cmd_env{"LUMO_CMD_FILE", cmd.native()};
  ScopedEnv tmp_env{"LUMO_TMP_DIR", dir.path().native()};

  // An explorer state on a screen of this size held in memory, listing `folder` with the first
  // item selected.
  std::unique_ptr<ExplorerState> state_in(const std::filesystem::path& folder,
                                          std::int32_t width = 1024, std::int32_t height = 768) {
    auto state = std::make_unique<ExplorerState>(
        Framebuffer::with_mapping(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                  static_cast<std::size_t>(width) * 4, nullptr, 0));
    state->renderer.emplace(std::move(TextRenderer::create(state->framebuffer)).value());
    state->layout = Layout::compute(width, height);
    state->current_dir = folder;
    relist(*state);
    select_first_item(*state);
    return state;
  }

  // The explorer as the program starts it (settings and favorites read from the card), drawing
  // 1024 x 768 into memory, without threads or devices; its start-up lines are kept off the output.
  std::unique_ptr<ExplorerState> started() {
    StartupOptions options;
    options.framebuffer = FramebufferOptions{dir / "fb0", "1"};
    options.start_threads = false;
    options.memory_screen = {{1024, 768}};
    testing::internal::CaptureStdout();
    auto state = startup(options);
    testing::internal::GetCapturedStdout();
    return state;
  }

  // The environment of the real program on this card: every device path inside the test's folder
  // (no framebuffer, no input devices), then `extra`, whose entries win.
  std::vector<std::string> program_env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {
        "LUMO_CMD_FILE=" + cmd.native(),
        "LUMO_SDCARD_ROOT=" + card.native(),
        "LUMO_APP_DIR=" + app.native(),
        "LUMO_TMP_DIR=" + dir.path().native(),
        "LUMO_FB_DEVICE=" + (dir / "no-fb0").native(),
        "LUMO_INPUT_DIR=" + (dir / "no-input").native(),
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // One key word in the command file, written beside it and renamed into place so the reader
  // never sees half a word.
  void write_command(const std::string& word) const {
    std::filesystem::path part = cmd;
    part += ".part";
    write_file(part, word);
    std::filesystem::rename(part, cmd);
  }

  // As write_command, then waits until the program has taken the word (it dispatches a word
  // before it looks for the next one). False when it was not taken within a minute.
  bool press(const std::string& word) const {
    using namespace std::chrono_literals;
    write_command(word + "\n");
    for (auto waited = 0ms; waited < 60s; waited += 10ms) {
      if (!std::filesystem::exists(cmd)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

}  // namespace lumo::test
