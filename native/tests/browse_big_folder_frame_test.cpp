// The first frames of a real folder of a few thousand items, listed from the disk by the explorer's
// own listing and drawn by its frame code, held against the checksums of the frames the listing
// made when every row carried its texts from the start. Only the row's shown texts may be worked
// out late; no pixel may change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "current_folder.h"
#include "draw/text_renderer.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "support/frame_check.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr int kItems = 3000;

// Names, kinds, sizes and ages of every sort: ROMs (some with saves), saves, text files, pictures,
// archives and folders. Every age lies hours away from the next change of its text, so the frames
// do not depend on when the test runs.
void fill_folder(const fs::path& folder) {
  fs::create_directories(folder);
  const char* extensions[] = {"gba", "sav", "txt", "png", "zip", "sfc", "md", "bin"};
  const std::time_t now = std::time(nullptr);
  const std::time_t ages[] = {10 * 86400 + 3600, 5 * 3600 + 1800, 40 * 60 + 1800, -7200,
                              400 * 86400 + 3600};
  for (int i = 0; i < kItems; ++i) {
    const std::string stem =
        (i % 3 == 0 ? "Game number " : "game ") + std::to_string(i * 7919 % kItems);
    fs::path path;
    if (i % 23 == 0) {
      path = folder / ("Folder " + std::to_string(i));
      fs::create_directory(path);
    } else {
      path = folder / (stem + (i % 11 == 0 ? " (Trò chơi)." : ".") + extensions[i % 8]);
      std::string contents(static_cast<std::size_t>(i * 997 % 5000), 'x');
      if (i % 8 == 2 || i % 8 == 6) contents = "line one of " + stem + "\r\nline two\n" + contents;
      test::write_file(path, contents);
    }
    const std::time_t when = now - ages[i % 5];
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
}

struct BigFolderScene {
  const char* name;
  ViewMode mode;
  bool middle_text_file;  // else the first frame after start-up: the first item after ".."
  std::uint64_t checksum;
};

TEST(BrowseBigFolderFrame, FirstFramesOfAListedFolderKeepTheirPixels) {
  test::TempDir dir;
  // The header shows the folder's last characters: they are fixed, whatever the temporary folder.
  const fs::path folder = dir / "SDCARD" / "Roms" / "A big folder of many games";
  fill_folder(folder);
  const BigFolderScene scenes[] = {
      {"big folder, first frame", ViewMode::All, false, 0xE87AABB7B45E9E49ULL},
      {"big folder, text file in the middle", ViewMode::All, true, 0x3B9775A9350ADECFULL},
      {"big folder, smart groups", ViewMode::SmartGroup, true, 0xC1D2AB5E12ACFB60ULL},
  };
  for (const BigFolderScene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    auto state =
        std::make_unique<ExplorerState>(Framebuffer::with_mapping(1024, 768, 1024 * 4, nullptr, 0));
    state->renderer.emplace(std::move(TextRenderer::create(state->framebuffer)).value());
    state->layout = Layout::compute(1024, 768);
    state->current_dir = folder;
    state->view_mode = scene.mode;
    state->is_english = true;
    state->local_ip = "192.168.1.20";
    state->free_bytes = 12ull << 30;
    state->total_bytes = 64ull << 30;
    state->free_text = "12.0 GB";
    state->favorite_items = {{"Pinned", (folder / "Folder 23").native(), true},
                             {"Pinned game", (folder / "game 838.txt").native(), false}};
    relist(*state);
    ASSERT_EQ(state->entries.size(), static_cast<std::size_t>(kItems) + 1);
    select_first_item(*state);
    if (scene.middle_text_file) {
      state->selected = state->entries.size() / 2;
      while (state->selected < state->entries.size() &&
             state->entries[state->selected].kind != FileKind::Text) {
        ++state->selected;
      }
      const auto rows = static_cast<std::size_t>(state->layout.rows_visible);
      state->scroll = state->selected - (rows / 2);
    }
    draw_frame(*state);
    test::expect_frame_checksum(state->framebuffer, scene.checksum, scene.name);
  }
}

}  // namespace
}  // namespace lumo
