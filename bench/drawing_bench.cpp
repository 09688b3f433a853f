// Drawing costs on a 1024 x 768 screen: a line of text with a warm glyph cache, wrapping a long
// name, and a whole frame (clear and present into device-like memory) next to a plain memcpy of
// the 3 MiB back buffer for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "draw/framebuffer.h"
#include "draw/text_renderer.h"

namespace {

constexpr std::size_t kWidth = 1024;
constexpr std::size_t kHeight = 768;
// 1024 × 768 × 4 = 3,145,728 bytes.
constexpr std::size_t kFrameBytes = kWidth * kHeight * 4;  // 3 MiB

const std::string kLine = "Pokemon - Emerald Version (USA, Europe).";  // 40 characters

void BM_DrawText40CharsWarm(benchmark::State& state) {
  // The device mapping is null and empty; this benchmark and the wrapping one never call present,
  // they only draw into the back buffer.
  lumo::Framebuffer fb = lumo::Framebuffer::with_mapping(kWidth, kHeight, kWidth * 4, nullptr, 0);
  lumo::TextRenderer renderer = lumo::TextRenderer::create(fb).value();
  renderer.draw_text(kLine, 40, 100, 0xFFE2E8F0, 18.0f);  // fills the cache
  for (auto _ : state) {
    renderer.draw_text(kLine, 40, 100, 0xFFE2E8F0, 18.0f);
    benchmark::DoNotOptimize(fb.pixels());
  }
  // Items are characters, 40 per iteration, so the reported rate is characters drawn per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(BM_DrawText40CharsWarm);

void BM_WrapText200CharName(benchmark::State& state) {
  lumo::Framebuffer fb = lumo::Framebuffer::with_mapping(kWidth, kHeight, kWidth * 4, nullptr, 0);
  // const works because wrap_text is callable on a const renderer; it returns the lines rather
  // than drawing them.
  const lumo::TextRenderer renderer = lumo::TextRenderer::create(fb).value();
  std::string name =
      "Final Fantasy Tactics Advance - The War of the Lions (USA, Europe) (En,Fr,De,Es,It) "
      "[Translated] Complete Edition with Bonus Soundtrack and Artbook Scans - Disc 1 of 2 "
      "(Rev 3) v1.04.";
  // Cuts the name to exactly 200 characters, or pads it with 'x' if the literal is shorter.
  name.resize(200, 'x');
  for (auto _ : state) {
    // Each iteration builds a fresh vector of lines, so its allocation is part of the measured
    // cost.
    auto lines = renderer.wrap_text(name, 560, 18.0f);
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_WrapText200CharName);

void BM_FullFrameClearAndPresent(benchmark::State& state) {
  std::vector<std::uint8_t> device(kFrameBytes);
  lumo::Framebuffer fb =
      lumo::Framebuffer::with_mapping(kWidth, kHeight, kWidth * 4, device.data(), device.size());
  for (auto _ : state) {
    fb.clear(lumo::kBackgroundColour);
    // Each iteration clears the back buffer and copies it into `device`, so one frame's worth of
    // bytes moves per iteration.
    fb.present();
    benchmark::DoNotOptimize(device.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_FullFrameClearAndPresent);

void BM_Memcpy3MiBBackBuffer(benchmark::State& state) {
  std::vector<std::uint32_t> back(kWidth * kHeight, lumo::kBackgroundColour);
  std::vector<std::uint8_t> device(kFrameBytes);
  for (auto _ : state) {
    // The same bytes copied with one plain memcpy, the baseline for clear and present.
    std::memcpy(device.data(), back.data(), kFrameBytes);
    benchmark::DoNotOptimize(device.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Memcpy3MiBBackBuffer);

}  // namespace
