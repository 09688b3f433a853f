// Whole frames held against their known checksums. A frame that changed fails with its new
// checksum (to paste into the table once the change is meant) and is written as a PNG to
// build/<preset>/frame-failures/ for a look.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "draw/frame_png.h"
#include "draw/framebuffer.h"
#include "test_support.h"

namespace lumo::test {

inline std::filesystem::path frame_failure_folder() {
  return std::filesystem::path(LUMO_BIN_DIR).parent_path() / "frame-failures";
}

inline void expect_frame_checksum(const Framebuffer& fb, std::uint64_t expected,
                                  const std::string& name) {
  const std::uint64_t got = pixel_checksum(fb.back_buffer());
  if (got == expected) return;
  std::string file;
  for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  std::error_code ec;
  std::filesystem::create_directories(frame_failure_folder(), ec);
  const std::filesystem::path png = frame_failure_folder() / (file + ".png");
  const bool written = write_frame_png(fb, png);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%016" PRIX64 "ULL", got);
  ADD_FAILURE() << name << ": the frame changed; its checksum is now " << hex << " (was "
                << expected << ")"
                << (written ? "; frame written to " + png.native() : "; no PNG could be written");
}

}  // namespace lumo::test
