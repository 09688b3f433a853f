// Whole Browse frames of fixed folders, held against the checksums of the frames the plain
// drawing code (per-pixel text blending, a full clear) produced, so any change to how frames are
// drawn faster must leave every pixel as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "current_folder.h"
#include "draw/text_renderer.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "screens/browse/browse_screen.h"
#include "support/frame_check.h"
#include "test_support.h"

namespace lumo {
namespace {

FileEntry entry(std::string name, FileKind kind, std::string size_label) {
  FileEntry e;
  e.name = std::move(name);
  e.set_path("/cards/one/" + e.name);
  e.kind = kind;
  e.is_dir = kind == FileKind::Folder;
  e.set_fixed_texts(std::move(size_label), "3 days ago");
  return e;
}

struct Scene {
  const char* name;
  std::int32_t width, height;
  std::size_t items;
  std::size_t selected;
  bool english;
  std::uint64_t checksum;
};

void check_scene(const Scene& scene) {
  auto state = std::make_unique<ExplorerState>(Framebuffer::with_mapping(
      static_cast<std::size_t>(scene.width), static_cast<std::size_t>(scene.height),
      static_cast<std::size_t>(scene.width) * 4, nullptr, 0));
  state->renderer.emplace(std::move(TextRenderer::create(state->framebuffer)).value());
  state->layout = Layout::compute(scene.width, scene.height);
  state->current_dir = "/mnt/SDCARD/Roms/GBA";
  state->is_english = scene.english;
  state->local_ip = "192.168.1.20";
  state->free_bytes = 12ull << 30;
  state->total_bytes = 64ull << 30;
  state->free_text = "12.0 GB";
  state->entries.push_back(entry("..", FileKind::Folder, ""));
  for (std::size_t i = 1; i < scene.items; ++i) {
    static const FileKind kinds[] = {FileKind::Folder, FileKind::GbaRom, FileKind::SaveData,
                                     FileKind::Text};
    FileEntry e = entry("Game number " + std::to_string(i * 37) + " (Vietnamese: Trò chơi).gba",
                        kinds[i % 4], std::to_string(i * 1234) + " KB");
    if (e.kind == FileKind::Text) e.set_preview("line one\nline two\n\tthird line, tabbed\n");
    e.is_marked = i % 5 == 0;
    e.is_favorite = i % 7 == 0;
    state->entries.push_back(std::move(e));
  }
  state->selected = scene.selected;
  const auto rows = static_cast<std::size_t>(state->layout.rows_visible);
  state->scroll = state->selected < rows ? 0 : state->selected - (rows - 1);
  draw_frame(*state);
  draw_frame(*state);  // the second frame runs on warm caches
  test::expect_frame_checksum(state->framebuffer, scene.checksum, scene.name);
}

TEST(BrowseFrameChecksum, FramesKeepTheirPixels) {
  const Scene scenes[] = {
      {"text file selected, scrolled", 1024, 768, 60, 31, true, 0xC0EDF2D52945D316ULL},
      {"parent row, few items", 1024, 768, 5, 0, false, 0x04A3766805573A52ULL},
      // Eight rows: a ninth would lie under the footer.
      {"narrow screen without details", 640, 480, 30, 17, true, 0x82DC6B3E0A09FC60ULL},
  };
  for (const Scene& scene : scenes) check_scene(scene);
}

}  // namespace
}  // namespace lumo
