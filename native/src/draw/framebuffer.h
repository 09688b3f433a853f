// The explorer's screen: a 32-bit back buffer that every drawing call writes, and the optional
// shared mapping of the Linux framebuffer device that `present` copies finished frames into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "draw/palette.h"
#include "unique_fd.h"

namespace lumo {

// What the screen-information requests of the device reported (zero when a request failed).
struct ScreenInfo {
  std::uint32_t xres = 0;
  std::uint32_t yres = 0;
  std::uint32_t line_length = 0;
  std::uint32_t smem_len = 0;
};

struct FramebufferOptions {
  std::filesystem::path device;              // empty: the device path of device_paths.h
  std::optional<std::string> simulator_env;  // value of TRIMUI_SIMULATOR; nullopt: unset
  // LUMO_FRAME_PNG: in simulator mode every presented frame is also written there as a PNG, so
  // a screenless explorer can be watched. Empty: no file.
  std::filesystem::path frame_file{};
  static FramebufferOptions from_environment();
};

// True when TRIMUI_SIMULATOR forces the desktop simulator ("1", or "true" in any letter case).
bool simulator_forced(const std::optional<std::string>& value);
bool simulator_forced_by_environment();

// The blend of `blend_pixel` on one already located pixel: coverage 0 keeps it, 255 replaces it,
// anything between mixes each colour channel as (c * a + d * (255 - a)) / 255 with an opaque alpha.
inline void blend_into(Colour& target, Colour colour, std::uint8_t coverage) {
  if (coverage == 0) return;
  if (coverage == 255) {
    target = colour;
    return;
  }
  // Red and blue share one word (16-bit lanes), green is done alone; every lane sum is at most
  // 255 * 255, and (x + (x >> 8) + 1) >> 8 equals x / 255 for all such x.
  const std::uint32_t a = coverage;
  const std::uint32_t rb = (colour & 0x00FF00FFu) * a + (target & 0x00FF00FFu) * (255 - a);
  const std::uint32_t g = ((colour >> 8) & 0xFFu) * a + ((target >> 8) & 0xFFu) * (255 - a);
  const std::uint32_t rb_div = ((rb + ((rb >> 8) & 0x00FF00FFu) + 0x00010001u) >> 8) & 0x00FF00FFu;
  const std::uint32_t g_div = (g + (g >> 8) + 1) >> 8;
  target = 0xFF000000u | rb_div | (g_div << 8);
}

class Framebuffer {
 public:
  // Opens the device (mapped mode), falls back to the emulator mode when it cannot be mapped and to
  // the simulator mode when it cannot be opened or the environment forces it. Never fails; prints
  // its diagnostics to standard error.
  static Framebuffer open(
      const FramebufferOptions& options = FramebufferOptions::from_environment());

  // Sizes the screen from `info` and maps smem_len bytes of the open descriptor `fd` (taken over:
  // closed on failure or on release). Mapped mode when the mapping succeeds, else emulator mode.
  // `open` ends here once it has queried the device; tests reach it with an ordinary file.
  static Framebuffer from_descriptor(int fd, const ScreenInfo& info);

  // A framebuffer presenting into caller-owned memory, for tests and benchmarks of `present`.
  // The memory stays the caller's: the release neither blanks nor unmaps it.
  static Framebuffer with_mapping(std::size_t width, std::size_t height, std::size_t stride,
                                  std::uint8_t* mapping, std::size_t mapping_len);

  Framebuffer(Framebuffer&& other) noexcept;
  Framebuffer& operator=(Framebuffer&& other) noexcept;
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;
  // Blanks (zero bytes) and unmaps an owned device mapping, frees the back buffer and closes the
  // descriptor. A moved-from Framebuffer releases nothing.
  ~Framebuffer();

  void clear(Colour colour);
  // Copies the back buffer to the device mapping; in simulator mode with a frame file, writes the
  // frame there as a PNG instead (replaced whole, never seen half written).
  void present();
  void blend_pixel(std::int32_t x, std::int32_t y, Colour colour, std::uint8_t coverage);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t stride() const { return stride_; }
  std::uint8_t* mapping() const { return mapping_; }
  std::size_t mapping_len() const { return mapping_len_; }
  int fd() const { return fd_.get(); }
  bool owns_mapping() const { return owns_mapping_; }
  const std::filesystem::path& frame_file() const { return frame_file_; }

  std::uint32_t* pixels() { return back_buffer_.data(); }
  const std::uint32_t* pixels() const { return back_buffer_.data(); }
  const std::vector<std::uint32_t>& back_buffer() const { return back_buffer_; }
  Colour pixel(std::size_t x, std::size_t y) const { return back_buffer_[y * width_ + x]; }
  Colour& pixel(std::size_t x, std::size_t y) { return back_buffer_[y * width_ + x]; }

 private:
  Framebuffer() = default;
  void release();

  std::vector<std::uint32_t> back_buffer_;
  std::size_t width_ = 1024;
  std::size_t height_ = 768;
  std::uint8_t* mapping_ = nullptr;
  std::size_t mapping_len_ = 0;
  std::size_t stride_ = 4096;
  UniqueFd fd_;
  bool owns_mapping_ = false;         // false for with_mapping(): the memory belongs to the caller
  std::filesystem::path frame_file_;  // simulator mode: where `present` writes the frame PNG
};

}  // namespace lumo
