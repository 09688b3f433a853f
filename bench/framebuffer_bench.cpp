// Cost of the per-frame work on a 1024 x 768 screen: clearing the back buffer, filling, dimming and
// presenting into device-like memory (one block copy, or row by row for padded rows).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "draw/framebuffer.h"
#include "draw/graphics.h"

namespace {

constexpr std::size_t kWidth = 1024;
constexpr std::size_t kHeight = 768;

void BM_Clear(benchmark::State& state) {
  lumo::Framebuffer fb = lumo::Framebuffer::with_mapping(kWidth, kHeight, kWidth * 4, nullptr, 0);
  for (auto _ : state) {
    fb.clear(lumo::kBackgroundColour);
    benchmark::DoNotOptimize(fb.pixels());
  }
}
BENCHMARK(BM_Clear);

void BM_FillRectAndDim(benchmark::State& state) {
  lumo::Framebuffer fb = lumo::Framebuffer::with_mapping(kWidth, kHeight, kWidth * 4, nullptr, 0);
  for (auto _ : state) {
    lumo::fill_rect(fb, 100, 80, 800, 600, 0xFF1E293B);
    lumo::dim_screen(fb, static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight));
    benchmark::DoNotOptimize(fb.pixels());
  }
}
BENCHMARK(BM_FillRectAndDim);

// range(0): extra bytes per device row (0: one block copy).
void BM_Present(benchmark::State& state) {
  const std::size_t stride = kWidth * 4 + static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> device(stride * kHeight);
  lumo::Framebuffer fb =
      lumo::Framebuffer::with_mapping(kWidth, kHeight, stride, device.data(), device.size());
  for (auto _ : state) {
    fb.present();
    benchmark::DoNotOptimize(device.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * kHeight * 4));
}
BENCHMARK(BM_Present)->Arg(0)->Arg(256);

}  // namespace
