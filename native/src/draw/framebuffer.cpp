/*
 * Owns the screen's pixels. Drawing writes to a back buffer of width x height colours, and present
 * copies it into the memory-mapped Linux framebuffer, row by row when the device stride has
 * padding. open uses a 1024x768 simulator buffer when the device cannot be opened or the
 * environment forces it; with a frame file set, present writes a PNG instead. Moves hand over the
 * mapping and descriptor, and release blanks and unmaps a mapping only when this object owns it.
 */
#include "draw/framebuffer.h"
#include "draw/pixel_fill.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "device_paths.h"
#include "draw/frame_png.h"
#include "posix/errno_text.h"
#include "unique_fd.h"

namespace lumo {
namespace {

constexpr std::size_t kDefaultWidth = 1024;
constexpr std::size_t kDefaultHeight = 768;
// Simulator frames have no mapping, so present never copies with this stride; it is only recorded.
constexpr std::size_t kSimulatorStride = 4096;

// True when width x height pixels of 4 bytes can be held and addressed on this machine.
bool fits_in_memory(std::uint64_t width, std::uint64_t height) {
  // Dividing by height rather than multiplying keeps the check itself from overflowing; zero
  // height holds no pixels and passes.
  const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / 4;
  return height == 0 || width <= limit / height;
}

}  // namespace

FramebufferOptions FramebufferOptions::from_environment() {
  FramebufferOptions options;
  options.device = framebuffer_device();
  if (const char* value = std::getenv("TRIMUI_SIMULATOR"); value != nullptr) {
    options.simulator_env = std::string(value);
  }
  // Only the simulator path copies this into the framebuffer, so a mapped device ignores it.
  if (const char* value = std::getenv("LUMO_FRAME_PNG"); value != nullptr) {
    options.frame_file = value;
  }
  return options;
}

bool simulator_forced(const std::optional<std::string>& value) {
  // Forced only by "1" or by a four-byte "true" in any ASCII case, such as "True"; unset or any
  // other value leaves the choice to the device.
  if (!value) return false;
  if (*value == "1") return true;
  // Only ASCII letters lower-case into "true", so an ASCII comparison is the whole rule; text that
  // is not valid UTF-8 never matches.
  static constexpr char kTrue[] = "true";
  if (value->size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

bool simulator_forced_by_environment() {
  return simulator_forced(FramebufferOptions::from_environment().simulator_env);
}

Framebuffer Framebuffer::open(const FramebufferOptions& options) {
  // The simulator framebuffer has no mapping or descriptor, so present writes the frame file when
  // one is set and otherwise does nothing.
  auto simulator = [&options](const std::string& reason) {
    std::fprintf(stderr,
                 "[Framebuffer] Notice: Could not open /dev/fb0 (%s). Initializing Desktop "
                 "Simulator mode.\n",
                 reason.c_str());
    Framebuffer fb;
    fb.width_ = kDefaultWidth;
    fb.height_ = kDefaultHeight;
    fb.stride_ = kSimulatorStride;
    fb.back_buffer_.assign(fb.width_ * fb.height_, kBackgroundColour);
    fb.frame_file_ = options.frame_file;
    if (!fb.frame_file_.empty()) {
      std::fprintf(stderr, "[Framebuffer] Writing each frame to %s\n", fb.frame_file_.c_str());
    }
    return fb;
  };

  if (simulator_forced(options.simulator_env)) return simulator("Forced simulator mode");

  // An empty device option falls back to the default device path.
  const std::filesystem::path device =
      options.device.empty() ? framebuffer_device() : options.device;
  // Held by UniqueFd so the descriptor is closed on any path until from_descriptor takes it over.
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_SYNC));
  if (!fd.valid()) return simulator(errno_text(errno));

  // A failed request leaves its structure zeroed, which later falls back to the default size and
  // an empty (failing) mapping.
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  (void)::ioctl(fd.get(), FBIOGET_VSCREENINFO, &var);
  (void)::ioctl(fd.get(), FBIOGET_FSCREENINFO, &fix);
  if (var.xoffset != 0 || var.yoffset != 0) {
    // Show the first page of video memory, which is where `present` writes.
    var.xoffset = 0;
    var.yoffset = 0;
    (void)::ioctl(fd.get(), FBIOPAN_DISPLAY, &var);
  }
  // release hands ownership of the descriptor over; from_descriptor wraps it again.
  return from_descriptor(fd.release(),
                         ScreenInfo{var.xres, var.yres, fix.line_length, fix.smem_len});
}

Framebuffer Framebuffer::from_descriptor(int descriptor, const ScreenInfo& info) {
  UniqueFd fd(descriptor);
  Framebuffer fb;
  fb.width_ = kDefaultWidth;
  fb.height_ = kDefaultHeight;
  // A zero or unaddressable size keeps 1024x768; e.g. a reported 0x480 keeps the default.
  if (info.xres != 0 && info.yres != 0 && fits_in_memory(info.xres, info.yres)) {
    fb.width_ = info.xres;
    fb.height_ = info.yres;
  }
  // Without a line length, rows are taken as packed at 4 bytes a pixel, e.g. width 1024 gives
  // stride 4096.
  fb.stride_ = info.line_length != 0 ? info.line_length : fb.width_ * 4;

  void* mapped = ::mmap(nullptr, info.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED || mapped == nullptr) {
    std::fputs("[Framebuffer] Warning: mmap /dev/fb0 failed. Running in emulator mode.\n", stderr);
    // The local UniqueFd closes the descriptor on return, and the back buffer is still drawn but
    // never shown.
    fb.stride_ = fb.width_ * 4;
  } else {
    std::fprintf(stderr, "[Framebuffer] Mapped /dev/fb0: %zux%zu stride: %zu bytes\n", fb.width_,
                 fb.height_, fb.stride_);
    fb.mapping_ = static_cast<std::uint8_t*>(mapped);
    fb.mapping_len_ = info.smem_len;
    fb.fd_ = std::move(fd);
    // Only an owned mapping is blanked and unmapped by release; with_mapping leaves this false so
    // the caller's memory stays untouched.
    fb.owns_mapping_ = true;
  }
  fb.back_buffer_.assign(fb.width_ * fb.height_, kBackgroundColour);
  return fb;
}

Framebuffer Framebuffer::with_mapping(std::size_t width, std::size_t height, std::size_t stride,
                                      std::uint8_t* mapping, std::size_t mapping_len) {
  Framebuffer fb;
  fb.width_ = width;
  fb.height_ = height;
  fb.stride_ = stride;
  fb.mapping_ = mapping;
  // A null mapping gets length zero, so present and release both skip it.
  fb.mapping_len_ = mapping != nullptr ? mapping_len : 0;
  fb.owns_mapping_ = false;
  fb.back_buffer_.assign(width * height, kBackgroundColour);
  return fb;
}

Framebuffer::Framebuffer(Framebuffer&& other) noexcept
    : back_buffer_(std::move(other.back_buffer_)),
      width_(other.width_),
      height_(other.height_),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_len_(std::exchange(other.mapping_len_, 0)),
      stride_(other.stride_),
      fd_(std::move(other.fd_)),
      owns_mapping_(std::exchange(other.owns_mapping_, false)),
      frame_file_(std::move(other.frame_file_)) {
  // The moved-from object is left with no mapping and no pixels, so its destructor neither blanks
  // nor unmaps the screen.
  other.back_buffer_.clear();
  other.width_ = 0;
  other.height_ = 0;
}

Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept {
  if (this != &other) {
    // This object's own mapping and descriptor are dropped before it takes over the other's.
    release();
    back_buffer_ = std::move(other.back_buffer_);
    other.back_buffer_.clear();
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_len_ = std::exchange(other.mapping_len_, 0);
    stride_ = other.stride_;
    fd_ = std::move(other.fd_);
    owns_mapping_ = std::exchange(other.owns_mapping_, false);
    frame_file_ = std::move(other.frame_file_);
  }
  return *this;
}

Framebuffer::~Framebuffer() {
  release();
}

void Framebuffer::release() {
  if (owns_mapping_ && mapping_ != nullptr && mapping_len_ != 0) {
    std::memset(mapping_, 0, mapping_len_);  // blank the screen
    ::munmap(mapping_, mapping_len_);
  }
  mapping_ = nullptr;
  mapping_len_ = 0;
  owns_mapping_ = false;
  back_buffer_.clear();
  // clear alone keeps capacity; shrinking frees the buffer's memory too.
  back_buffer_.shrink_to_fit();
  fd_.reset();
}

void Framebuffer::clear(Colour colour) {
  // Only the back buffer changes; nothing reaches the screen until present.
  fill_pixels(back_buffer_.data(), back_buffer_.size(), colour);
}

void Framebuffer::present() {
  // A frame file takes precedence, and the device memory is not written at all.
  if (!frame_file_.empty()) {
    if (!write_frame_png(*this, frame_file_)) {
      std::fprintf(stderr, "[Framebuffer] Could not write %s\n", frame_file_.c_str());
    }
    return;
  }
  if (mapping_ == nullptr || mapping_len_ == 0) return;
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(width_) * 4;
  const auto* source = reinterpret_cast<const std::uint8_t*>(back_buffer_.data());
  // Packed rows match the device layout, so one copy does it, capped at the mapping length; e.g.
  // 1024x768 at stride 4096 copies 3,145,728 bytes.
  if (stride_ == row_bytes) {
    const std::uint64_t bytes = std::min<std::uint64_t>(mapping_len_, row_bytes * height_);
    std::memcpy(mapping_, source, static_cast<std::size_t>(bytes));
    return;
  }
  // Padded rows go one by one to y x stride; e.g. width 720 with stride 3072 puts row 1 at byte
  // 3072, though the source row is 2880 bytes.
  for (std::uint64_t y = 0; y < height_; ++y) {
    const std::uint64_t offset = y * stride_;
    if (offset + row_bytes > mapping_len_) continue;  // this row would run past the mapping
    std::memcpy(mapping_ + offset, source + y * row_bytes, static_cast<std::size_t>(row_bytes));
  }
}

void Framebuffer::blend_pixel(std::int32_t x, std::int32_t y, Colour colour,
                              std::uint8_t coverage) {
  // Points off the buffer are ignored, so callers can draw shapes that cross the edges.
  if (x < 0 || y < 0 || static_cast<std::uint64_t>(x) >= width_ ||
      static_cast<std::uint64_t>(y) >= height_) {
    return;
  }
  // The back buffer is row-major, the same order present reads, so the pixel index is y x width +
  // x.
  blend_into(back_buffer_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)],
             colour, coverage);
}

}  // namespace lumo
