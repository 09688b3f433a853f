// Frames drawn by the lumo-snapshot tool, loaded back from PNG for checks on chosen pixels (the
// PNG reader is compiled once, in the test support's png_reader.cpp).
#pragma once

#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture_card.h"
#include "test_support.h"

namespace lumo::test {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  // 0xRRGGBB of a pixel.
  std::uint32_t at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};

constexpr std::uint32_t rgb(std::uint32_t argb) {
  return argb & 0xFFFFFF;
}

// How many pixels of the box [x0, x1) x [y0, y1) have the colour (0xRRGGBB).
inline int count_colour(const Image& image, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += image.at(x, y) == colour;
  }
  return n;
}

// Runs lumo-snapshot over `card` with the key words and loads the frame it writes to `out`.
inline Image snapshot_frame(const std::filesystem::path& card, const std::filesystem::path& out,
                            const std::string& keys, bool english, int width, int height) {
  std::vector<std::string> args = {
      "--root",  card.native(),         "--out",    out.native(),
      "--width", std::to_string(width), "--height", std::to_string(height)};
  args.push_back("--keys");
  args.push_back(keys);
  if (english) args.push_back("--english");
  const auto result = run_command(program_command("lumo-snapshot", args));
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  Image image;
  int channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load(out.c_str(), &image.width, &image.height, &channels, 3), stbi_image_free);
  EXPECT_TRUE(pixels) << "no PNG at " << out;
  if (pixels) {
    image.rgb.assign(pixels.get(),
                     pixels.get() + static_cast<std::size_t>(image.width) * image.height * 3);
  }
  return image;
}

// A fixture card whose frames are drawn by lumo-snapshot, each into a file of its own.
class SnapshotCard : public FixtureCard {
 protected:
  Image frame(const std::string& keys, bool english = true) {
    return snapshot_frame(card, dir / ("frame" + std::to_string(frames_++) + ".png"), keys, english,
                          1024, 768);
  }

 private:
  int frames_ = 0;
};

}  // namespace lumo::test
