/*
 * Tests for Framebuffer. Opening picks one of three modes: simulator when forced or when the
 * device will not open, emulator when it opens but cannot be mapped, or a mapped device. The tests
 * also cover the default 1024x768 size and stride fallbacks, how present() copies the back buffer
 * into the mapping, and the simulator's PNG frame file. They check that release blanks the device
 * exactly once across moves, and the arithmetic of blend_pixel. Ordinary files in temporary
 * folders are opened at the device path, stderr is captured to compare messages, and open
 * descriptors are counted to show none are left open.
 */
#include "draw/framebuffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame_image.h"
#include "test_support.h"

namespace lumo {
namespace {

using test::TempDir;

// The directory iterator's own descriptor is counted too, but every call counts it the same way,
// so before-and-after comparisons still hold.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// The simulator's and the emulator's screen: the default size in memory only, no device kept open.
void expect_unmapped_default_size(const Framebuffer& fb) {
  EXPECT_EQ(fb.width(), 1024u);
  EXPECT_EQ(fb.height(), 768u);
  EXPECT_EQ(fb.stride(), 4096u);
  EXPECT_EQ(fb.mapping(), nullptr);
  EXPECT_EQ(fb.mapping_len(), 0u);
  EXPECT_EQ(fb.fd(), -1);
}

// Only exact "1" or "true", in any letter case, force the simulator. Whitespace, other spellings,
// invalid bytes and an unset value do not.
TEST(SimulatorRule, OnlyOneOrTrueInAnyCaseForceTheSimulator) {
  struct Case {
    std::optional<std::string> value;
    bool forced;
  };
  const Case cases[] = {
      {"1", true},           {"true", true},     {"TRUE", true},   {"tRuE", true},   {"True", true},
      {std::nullopt, false}, {"0", false},       {"yes", false},   {"on", false},    {"", false},
      {" 1", false},         {"1 ", false},      {"true ", false}, {" true", false}, {"11", false},
      {"truee", false},      {"t\xFFue", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simulator_forced(c.value), c.forced) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

TEST(FramebufferOpen, ForcedSimulatorNeverTouchesTheDevice) {
  TempDir dir;
  test::write_file(dir / "fb0", std::string(64, 'x'));
  FramebufferOptions options{dir / "fb0", "TrUe"};
  testing::internal::CaptureStderr();
  Framebuffer fb = Framebuffer::open(options);
  const std::string err = testing::internal::GetCapturedStderr();
  // The message names /dev/fb0 whatever path was actually given.
  EXPECT_EQ(err,
            "[Framebuffer] Notice: Could not open /dev/fb0 (Forced simulator mode). Initializing "
            "Desktop Simulator mode.\n");
  expect_unmapped_default_size(fb);
  ASSERT_EQ(fb.back_buffer().size(), 1024u * 768u);
  // The back buffer starts filled with kBackgroundColour.
  EXPECT_TRUE(std::all_of(fb.back_buffer().begin(), fb.back_buffer().end(),
                          [](Colour c) { return c == kBackgroundColour; }));
}

TEST(FramebufferFrameFile, SimulatorWritesEachPresentedFrameAsAWholePng) {
  TempDir dir;
  const auto png = dir / "screen.png";
  FramebufferOptions options{dir / "no-such-fb", "1", png};
  testing::internal::CaptureStderr();
  Framebuffer fb = Framebuffer::open(options);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Framebuffer] Writing each frame to " + png.string() + "\n"),
            std::string::npos)
      << err;
  // The frame file is only written by present(), not by open.
  EXPECT_FALSE(std::filesystem::exists(png));  // nothing before the first present

  fb.clear(0xFF102030);
  fb.pixel(5, 7) = 0xFFFF8000;
  fb.present();
  test::FrameImage first = test::load_png(png);
  ASSERT_EQ(first.width, 1024);
  ASSERT_EQ(first.height, 768);
  // The PNG has no alpha channel, so 0xFF102030 is read back as 0x102030.
  EXPECT_EQ(first.at(0, 0), 0x102030u);
  EXPECT_EQ(first.at(5, 7), 0xFF8000u);

  // A moved framebuffer keeps writing the same file.
  Framebuffer moved = std::move(fb);
  moved.pixel(5, 7) = 0xFF00FF00;
  moved.present();
  EXPECT_EQ(test::load_png(png).at(5, 7), 0x00FF00u);
  // Only the PNG may remain in the folder, so anything written on the way to it must be gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "a partial file was left behind";
}

TEST(FramebufferFrameFile, UnwritableFrameFileIsReportedAndDrawingGoesOn) {
  TempDir dir;
  FramebufferOptions options{dir / "no-such-fb", "1", dir / "missing" / "screen.png"};
  testing::internal::CaptureStderr();
  Framebuffer fb = Framebuffer::open(options);
  fb.present();
  const std::string err = testing::internal::GetCapturedStderr();
  // The failure is reported on stderr and present() returns normally; the missing folder is not
  // created.
  EXPECT_NE(err.find("[Framebuffer] Could not write " + (dir / "missing" / "screen.png").string()),
            std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(FramebufferFrameFile, OnlyTheSimulatorWritesIt) {
  TempDir dir;
  test::write_file(dir / "fb0", std::string(64, 'x'));
  const auto png = dir / "screen.png";
  FramebufferOptions options{dir / "fb0", std::nullopt, png};
  testing::internal::CaptureStderr();
  Framebuffer fb = Framebuffer::open(options);  // an ordinary file: emulator mode
  fb.present();
  (void)testing::internal::GetCapturedStderr();
  // With the device file open, the mode is emulator; frame_file is empty and no PNG is written.
  EXPECT_EQ(fb.frame_file(), std::filesystem::path());
  EXPECT_FALSE(std::filesystem::exists(png));
}

TEST(FramebufferOpen, MissingDeviceGivesSimulatorWithTheSystemReason) {
  TempDir dir;
  FramebufferOptions options{dir / "no-such-fb", "0"};
  testing::internal::CaptureStderr();
  Framebuffer fb = Framebuffer::open(options);
  // "0" does not force the simulator, so the failed open is reported with the system's error text
  // and number.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Framebuffer] Notice: Could not open /dev/fb0 (No such file or directory (os error "
            "2)). Initializing Desktop Simulator mode.\n");
  EXPECT_EQ(fb.stride(), 4096u);
  EXPECT_EQ(fb.fd(), -1);
  EXPECT_EQ(fb.mapping(), nullptr);
}

TEST(FramebufferOpen, DeviceThatCannotBeMappedGivesEmulatorAndClosesIt) {
  // An ordinary file opens, but the screen requests fail: zeroed information, a 0-byte mapping
  // that fails, and the emulator mode with the default size.
  TempDir dir;
  test::write_file(dir / "fb0", std::string(4096, '\x7f'));
  // The count is taken before open, to show that the descriptor is closed as soon as mapping
  // fails.
  const std::size_t before = open_descriptor_count();
  testing::internal::CaptureStderr();
  {
    Framebuffer fb = Framebuffer::open(FramebufferOptions{dir / "fb0", std::nullopt});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Framebuffer] Warning: mmap /dev/fb0 failed. Running in emulator mode.\n");
    expect_unmapped_default_size(fb);
    // The descriptor is already closed by now, not only when fb is released.
    EXPECT_EQ(open_descriptor_count(), before);

    // Drawing still works; presenting and the release leave the device alone.
    fb.clear(0xFF112233);
    fb.present();
    EXPECT_EQ(fb.pixel(1023, 767), 0xFF112233u);
  }
  // Neither present() nor the release wrote to the file.
  EXPECT_EQ(test::read_file(dir / "fb0"), std::string(4096, '\x7f'));
}

// A mapped screen over an ordinary file of the device's memory size.
class MappedDevice : public testing::Test {
 protected:
  Framebuffer open_mapped(const ScreenInfo& info) {
    // The file is sized to smem_len so that mapping it can succeed. The descriptor is handed to
    // from_descriptor, and PresentWritesTheDeviceAndReleaseBlanksIt shows it is closed when the
    // framebuffer goes.
    test::write_file(path_, std::string(info.smem_len, '\x55'));
    const int fd = ::open(path_.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    return Framebuffer::from_descriptor(fd, info);
  }
  std::string device_bytes() const { return test::read_file(path_); }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "fb0";
};

TEST_F(MappedDevice, SizeFallsBackUnlessBothResolutionsAreReported) {
  struct Case {
    ScreenInfo info;
    std::size_t width, height, stride;
  };
  // Both resolutions must be non-zero to be used; otherwise the size is 1024x768. A non-zero
  // line_length is kept as the stride, and otherwise the stride is width × 4, e.g. 640 × 4 = 2560.
  const Case cases[] = {
      {{640, 0, 0, 8192}, 1024, 768, 4096},      // one zero resolution: default size
      {{0, 480, 2560, 8192}, 1024, 768, 2560},   // line_length kept
      {{640, 480, 0, 8192}, 640, 480, 2560},     // no line_length: width x 4
      {{320, 240, 1536, 8192}, 320, 240, 1536},  // padded rows
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    Framebuffer fb = open_mapped(c.info);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fb.width(), c.width);
    EXPECT_EQ(fb.height(), c.height);
    EXPECT_EQ(fb.stride(), c.stride);
    EXPECT_NE(fb.mapping(), nullptr);
    EXPECT_EQ(fb.mapping_len(), c.info.smem_len);
    EXPECT_GE(fb.fd(), 0);
    EXPECT_EQ(err, "[Framebuffer] Mapped /dev/fb0: " + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + " stride: " + std::to_string(c.stride) +
                       " bytes\n");
    // The back buffer always holds width × height pixels, whatever the stride.
    EXPECT_EQ(fb.back_buffer().size(), c.width * c.height);
  }
}

TEST_F(MappedDevice, PresentWritesTheDeviceAndReleaseBlanksIt) {
  // 4 × 2 pixels at 4 bytes each fill the 32-byte memory exactly.
  const ScreenInfo info{4, 2, 0, 32};
  const std::size_t before = open_descriptor_count();
  {
    testing::internal::CaptureStderr();
    Framebuffer fb = open_mapped(info);
    testing::internal::GetCapturedStderr();
    fb.clear(0xAABBCCDD);
    fb.present();
    std::string expected;
    // Each colour word is stored in the device's byte order, lowest byte first.
    for (int i = 0; i < 8; ++i) expected += "\xDD\xCC\xBB\xAA";  // B, G, R, A per pixel
    EXPECT_EQ(device_bytes(), expected);
  }
  // Release zeroes the whole mapping and closes the descriptor.
  EXPECT_EQ(device_bytes(), std::string(32, '\0'));
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(MappedDevice, MovedFramebufferReleasesOnce) {
  testing::internal::CaptureStderr();
  Framebuffer first = open_mapped(ScreenInfo{4, 2, 0, 32});
  testing::internal::GetCapturedStderr();
  Framebuffer second = std::move(first);
  // The moved-from object holds no mapping or descriptor, so its own release does nothing.
  EXPECT_EQ(first.mapping(), nullptr);
  EXPECT_EQ(first.fd(), -1);
  second.clear(0xFFFFFFFF);
  second.present();
  Framebuffer third = Framebuffer::with_mapping(1, 1, 4, nullptr, 0);
  // Move assignment releases the target's previous state before taking over second's mapping.
  third = std::move(second);  // the 1x1 buffer goes, the device stays mapped
  EXPECT_EQ(device_bytes(), std::string(32, '\xFF'));
  // Assigning over third releases the device it held, which blanks it.
  third = Framebuffer::with_mapping(1, 1, 4, nullptr, 0);  // now the device is released
  EXPECT_EQ(device_bytes(), std::string(32, '\0'));
}

// present() over caller memory with guard bytes after the mapping.
struct PresentCase {
  const char* name;
  std::size_t width, height, stride, mapping_len;
  std::vector<std::size_t> rows_copied;  // rows expected in the mapping, at y * stride
};

TEST(FramebufferPresent, RowRules) {
  // When stride equals width × 4, one block copy is made, capped at mapping_len: 40 bytes give
  // rows 0 and 1 plus 8 bytes of row 2. Otherwise rows are copied one by one, and only rows that
  // end inside the mapping: row 2 at 48 needs 64 bytes, so 63 drops it.
  const PresentCase cases[] = {
      {"equal stride, whole frame", 4, 3, 16, 48, {0, 1, 2}},
      {"equal stride, larger mapping", 4, 3, 16, 64, {0, 1, 2}},
      {"equal stride, capped at the mapping", 4, 3, 16, 40, {0, 1}},  // plus half of row 2
      {"larger stride, all rows fit", 4, 3, 24, 64, {0, 1, 2}},
      {"larger stride, last row would pass the end", 4, 3, 24, 63, {0, 1}},
      {"larger stride, only the first row fits", 4, 3, 24, 20, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::uint8_t kUntouched = 0x5A;
    // 64 guard bytes past mapping_len must stay 0x5A, showing nothing is written beyond the
    // mapping.
    std::vector<std::uint8_t> memory(c.mapping_len + 64, kUntouched);
    Framebuffer fb =
        Framebuffer::with_mapping(c.width, c.height, c.stride, memory.data(), c.mapping_len);
    for (std::size_t y = 0; y < c.height; ++y) {
      for (std::size_t x = 0; x < c.width; ++x) {
        // Each pixel gets a value distinct by x and y, so a misplaced row shows in the comparison.
        fb.pixel(x, y) = 0xFF000000u | static_cast<Colour>((y + 1) << 16 | (x + 1));
      }
    }
    fb.present();

    std::vector<std::uint8_t> expected(memory.size(), kUntouched);
    const std::size_t row_bytes = c.width * 4;
    for (std::size_t y : c.rows_copied) {
      std::memcpy(expected.data() + y * c.stride, fb.pixels() + y * c.width, row_bytes);
    }
    if (c.stride == row_bytes) {  // the block copy also fills a partial last row
      const std::size_t bytes = std::min(c.mapping_len, row_bytes * c.height);
      std::memcpy(expected.data(), fb.pixels(), bytes);
    }
    EXPECT_EQ(memory, expected);
  }
}

TEST(FramebufferPresent, UnmappedDoesNothingAndReleaseLeavesCallerMemory) {
  std::vector<std::uint8_t> memory(16, 0x5A);
  {
    Framebuffer fb = Framebuffer::with_mapping(2, 2, 8, memory.data(), 16);
    fb.clear(0xFF000000);
    fb.present();
  }
  // Caller memory keeps the presented frame: the release neither blanks nor unmaps it.
  const std::vector<std::uint8_t> frame = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF,
                                           0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  EXPECT_EQ(memory, frame);

  Framebuffer unmapped = Framebuffer::with_mapping(2, 2, 8, nullptr, 16);
  // With a null mapping, the length is stored as 0 even though 16 was passed.
  EXPECT_EQ(unmapped.mapping_len(), 0u);
  unmapped.present();  // must not touch anything
}

TEST(FramebufferBlend, MixesEachChannelWithFloorAndOpaqueAlpha) {
  struct Case {
    Colour below, colour;
    std::uint8_t coverage;
    Colour expected;
  };
  // Example: below 0x80102030, colour 0x00FF8000, coverage 64. Red is (255·64 + 16·191)/255 =
  // 19376/255, floored to 75 = 0x4B. Green is 14304/255, giving 56 = 0x38, and blue is 9168/255,
  // giving 35 = 0x23. Alpha is forced to 0xFF, so the result is 0xFF4B3823.
  const Case cases[] = {
      {0xFF000000, 0xFFFFFFFF, 128, 0xFF808080},
      {0xFF000000, 0x12345678, 255, 0x12345678},  // full coverage stores the word as it is
      {0x11223344, 0xFFFFFFFF, 0, 0x11223344},    // no coverage: untouched
      {0x00000000, 0x00FFFFFF, 1, 0xFF010101},    // alpha 0xFF whatever the colour's alpha
      {0x80102030, 0x00FF8000, 64, 0xFF4B3823},   // floor((c*a + d*(255-a)) / 255)
      {0xFFFFFFFF, 0xFF000000, 254, 0xFF010101},
      {0x00FFFFFF, 0xFF000000, 1, 0xFFFEFEFE},
  };
  for (const auto& c : cases) {
    // An unmapped 2x2 buffer is enough, because blending only touches the back buffer.
    Framebuffer fb = Framebuffer::with_mapping(2, 2, 8, nullptr, 0);
    fb.pixel(1, 1) = c.below;
    fb.blend_pixel(1, 1, c.colour, c.coverage);
    EXPECT_EQ(fb.pixel(1, 1), c.expected)
        << std::hex << c.below << " " << c.colour << " " << int{c.coverage};
  }
}

TEST(FramebufferBlend, OutsideTheBufferIsIgnored) {
  Framebuffer fb = Framebuffer::with_mapping(3, 2, 12, nullptr, 0);
  // Each point lies just outside one edge, and one pair uses the extreme int32 values, so the
  // bounds check must hold for any input; the buffer must stay untouched.
  const std::int32_t points[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT32_MIN, INT32_MAX}};
  for (const auto& p : points) fb.blend_pixel(p[0], p[1], 0xFFFFFFFF, 255);
  EXPECT_TRUE(std::all_of(fb.back_buffer().begin(), fb.back_buffer().end(),
                          [](Colour c) { return c == kBackgroundColour; }));
}

}  // namespace
}  // namespace lumo
