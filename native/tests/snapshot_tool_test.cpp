// lumo-snapshot, the test tool that draws one frame of the real explorer into a PNG.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

#include <stb_image.h>

namespace lumo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// What one run of lumo-snapshot reports: the exit status from wait_for_exit, held as an optional
// so that a run with none fails every comparison with 0 or 2, and the tool's standard error text.
struct SnapshotRun {
  std::optional<int> status;
  std::string err;
};

// Runs the tool in `dir` with TMPDIR pointed at dir/tmp and waits up to 120 seconds. A run that
// leaves anything in that folder fails here even when its status is right.
SnapshotRun snapshot(const TempDir& dir, const std::vector<std::string>& args) {
  // Its scratch folder goes under TMPDIR, which must be empty again afterwards.
  std::filesystem::create_directories(dir / "tmp");
  test::ChildProcess child(test::program_command("lumo-snapshot", args),
                           {"TMPDIR=" + (dir / "tmp").string()}, dir.path());
  // A braced list is evaluated left to right, so the exit is awaited before the error text is
  // read.
  SnapshotRun run{child.wait_for_exit(120s), child.stderr_text()};
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
  return run;
}

TEST(SnapshotTool, WritesOneFrameAsPng) {
  TempDir dir;
  std::filesystem::create_directories(dir / "card" / "Roms" / "GBA");
  test::write_file(dir / "card" / "Roms" / "GBA" / "game.gba", "rom");
  test::write_file(dir / "card" / "notes.txt", "hello");
  struct Case {
    std::vector<std::string> extra;
    int width, height;
  };
  // The third case uses lower-case words with spaces around them, which the tool must accept, and
  // sets its own size. The first two leave the size at 1024 x 768.
  const Case cases[] = {
      {{"--keys", "DOWN,A"}, 1024, 768},
      {{"--keys", "", "--english"}, 1024, 768},
      {{"--keys", "down, start ,B", "--width", "640", "--height", "480"}, 640, 480},
  };
  for (const auto& c : cases) {
    const auto out = dir / "frame.png";
    // Removed first so each case loads a PNG its own run wrote, not one left at the same size by
    // the case before.
    std::filesystem::remove(out);
    std::vector<std::string> args = {"--root", (dir / "card").string(), "--out", out.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const SnapshotRun run = snapshot(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(out.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    stbi_image_free(pixels);
  }
  // The card folder is only read.
  EXPECT_EQ(test::read_file(dir / "card" / "notes.txt"), "hello");
}

TEST(SnapshotTool, RefusesBadArguments) {
  TempDir dir;
  std::filesystem::create_directories(dir / "card");
  const auto out = (dir / "frame.png").string();
  // Each case breaks one rule: an unknown key word, no --keys, a missing root, a width without a
  // height, a zero width, and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"--root", (dir / "card").string(), "--keys", "UP,JUMP", "--out", out},
      {"--root", (dir / "card").string(), "--out", out},
      {"--root", (dir / "missing").string(), "--keys", "UP", "--out", out},
      {"--root", (dir / "card").string(), "--keys", "UP", "--out", out, "--width", "640"},
      {"--root", (dir / "card").string(), "--keys", "UP", "--out", out, "--width", "0", "--height",
       "10"},
      {"--root", (dir / "card").string(), "--keys", "UP", "--out", out, "--fast"},
  };
  for (const auto& args : cases) {
    const SnapshotRun run = snapshot(dir, args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_NE(run.err.find("lumo-snapshot: "), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace lumo
