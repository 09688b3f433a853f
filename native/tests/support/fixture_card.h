// A fixture SD card in a temporary folder, with the environment pointing the explorer at it (card
// root, app folder, command file, temporary files), and explorer states drawing into memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "current_folder.h"
#include "explorer_state.h"
#include "test_support.h"
#include "text_renderer.h"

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
};

}  // namespace lumo::test
