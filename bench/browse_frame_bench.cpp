// One whole Browse frame at 1024 x 768 (clear, header, rows, scrollbar, details panel, footer and
// the present into device-like memory) against one memcpy of a frame, for folders of 10, 1,000
// and 10,000 items. Under callgrind (bench/frame_cost.sh) exactly one frame of each is counted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "current_folder.h"
#include "draw/text_renderer.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "screens/browse/browse_screen.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// Toggles callgrind collection on just before the call and off just after it, so when a run starts
// with collection off only that one call is counted; the do/while (0) makes the macro one
// statement, safe after an unbraced if.
#define LUMO_COUNT_ONE(call)  \
  do {                        \
    CALLGRIND_TOGGLE_COLLECT; \
    call;                     \
    CALLGRIND_TOGGLE_COLLECT; \
  } while (0)
#else
// Without the valgrind header the macro is only the call, so the benchmarks build and time the
// same.
#define LUMO_COUNT_ONE(call) call
#endif

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kWidth = 1024;
constexpr std::size_t kHeight = 768;

// A temporary tree with a Roms folder of `items` small files, removed again when the object is
// destroyed.
class Folder {
 public:
  explicit Folder(int items) {
    // mkdtemp rewrites the trailing XXXXXX in place, so it must be given a writable copy of the
    // template.
    std::string templ = (fs::temp_directory_path() / "lumo-frame-XXXXXX").native();
    root_ = ::mkdtemp(templ.data());
    fs::create_directories(root_ / "Roms");
    for (int i = 0; i < items; ++i) {
      const std::string stem = "Game number " + std::to_string(i);
      // The extension cycles with i % 3: for 10 items, 0, 3, 6 and 9 become .gba, 1, 4 and 7 .sav,
      // and 2, 5 and 8 .txt; every file holds the same three lines.
      const char* ext = i % 3 == 0 ? ".gba" : (i % 3 == 1 ? ".sav" : ".txt");
      std::ofstream(root_ / "Roms" / (stem + ext)) << "line one\nline two\nline three\n";
    }
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }
  fs::path path() const { return root_ / "Roms"; }

 private:
  fs::path root_;
};

struct Screen {
  // Declared before `state` so the buffer exists when the framebuffer is given its data pointer,
  // and is destroyed only after `state`.
  std::vector<std::uint8_t> device = std::vector<std::uint8_t>(kWidth * kHeight * 4);
  std::unique_ptr<lumo::ExplorerState> state;

  explicit Screen(const fs::path& folder) {
    state = std::make_unique<lumo::ExplorerState>(
        lumo::Framebuffer::with_mapping(kWidth, kHeight, kWidth * 4, device.data(), device.size()));
    state->renderer.emplace(std::move(lumo::TextRenderer::create(state->framebuffer)).value());
    state->layout = lumo::Layout::compute(kWidth, kHeight);
    state->current_dir = folder;
    state->local_ip = "192.168.1.20";
    // Shifting by 30 gives GiB: 12 GiB free of 64 GiB.
    state->free_bytes = 12ull << 30;
    state->total_bytes = 64ull << 30;
    state->free_text = lumo::format_size(state->free_bytes);
    lumo::relist(*state);
    // Highlight a text file in the middle of the list, so the preview box is drawn too.
    state->selected = state->entries.size() / 2;
    // Scans forward from the middle to the first text entry; if none follows, `selected` ends
    // equal to entries.size().
    while (state->selected < state->entries.size() &&
           state->entries[state->selected].kind != lumo::FileKind::Text) {
      ++state->selected;
    }
    const auto rows = static_cast<std::size_t>(state->layout.rows_visible);
    // Scrolls so the selection is the last visible row: with 12 rows visible and selection 500,
    // scroll is 489 and rows 489 to 500 are shown.
    state->scroll = state->selected < rows ? 0 : state->selected - (rows - 1);
    lumo::draw_frame(*state);  // fills the glyph cache, as every frame after the first finds it
  }
};

void BM_BrowseFrame(benchmark::State& bench) {
  Folder folder(static_cast<int>(bench.range(0)));
  Screen screen(folder.path());
  // Only the first timed frame goes through LUMO_COUNT_ONE, so callgrind sees one frame; later
  // iterations are only timed.
  bool counted = false;
  for (auto _ : bench) {
    if (!counted) {
      LUMO_COUNT_ONE(lumo::draw_frame(*screen.state));
      counted = true;
    } else {
      lumo::draw_frame(*screen.state);
    }
    // Keeps the writes into the device buffer observable, so the drawing is not optimised away.
    benchmark::DoNotOptimize(screen.device.data());
  }
  bench.counters["entries"] = static_cast<double>(screen.state->entries.size());
}
BENCHMARK(BM_BrowseFrame)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpy(benchmark::State& bench) {
  // One 3 MiB frame filled with a single colour, copied the same way: one counted copy, the rest
  // timed.
  std::vector<std::uint32_t> from(kWidth * kHeight, 0xFF0B0F19);
  std::vector<std::uint8_t> to(kWidth * kHeight * 4);
  bool counted = false;
  for (auto _ : bench) {
    if (!counted) {
      LUMO_COUNT_ONE(std::memcpy(to.data(), from.data(), to.size()));
      counted = true;
    } else {
      std::memcpy(to.data(), from.data(), to.size());
    }
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
