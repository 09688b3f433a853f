// Writing a frame of the back buffer as a PNG file, for lumo-snapshot, failing frame tests and
// the simulator's frame file.
#pragma once

#include <filesystem>

#include "draw/framebuffer.h"

namespace lumo {

// RGB, 8 bits a channel, replacing `path` whole; false when the file cannot be written.
bool write_frame_png(const Framebuffer& fb, const std::filesystem::path& path);

}  // namespace lumo
