// lumo-snapshot: runs the explorer's real start-up against a folder standing in for the SD card,
// dispatches a list of key words, draws one frame with the real frame code and writes it as a PNG.
// A test tool: it starts no threads and keeps every device path and the command file in a
// temporary folder of its own.
//
//   lumo-snapshot --root DIR --keys UP,DOWN,A --out frame.png [--width W --height H] [--english]
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "draw/frame_png.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "platform/buttons.h"

namespace {

struct Arguments {
  std::filesystem::path root;
  std::string keys;
  std::filesystem::path out;
  std::optional<std::size_t> width;
  std::optional<std::size_t> height;
  bool english = false;
};

constexpr const char* kUsage =
    "usage: lumo-snapshot --root DIR --keys UP,DOWN,A --out frame.png [--width W --height H] "
    "[--english]\n";

std::optional<std::size_t> parse_size(std::string_view text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 8192) {
    return std::nullopt;
  }
  return value;
}

std::optional<Arguments> parse_arguments(int argc, char** argv, std::string& error) {
  Arguments args;
  bool have_keys = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--english") {
      args.english = true;
      continue;
    }
    if (i + 1 >= argc) {
      error = "missing value after " + std::string(flag);
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    if (flag == "--root") {
      args.root = value;
    } else if (flag == "--keys") {
      args.keys = value;
      have_keys = true;
    } else if (flag == "--out") {
      args.out = value;
    } else if (flag == "--width" || flag == "--height") {
      const auto size = parse_size(value);
      if (!size) {
        error = "bad " + std::string(flag) + ": " + std::string(value);
        return std::nullopt;
      }
      (flag == "--width" ? args.width : args.height) = size;
    } else {
      error = "unknown argument " + std::string(flag);
      return std::nullopt;
    }
  }
  if (args.root.empty() || args.out.empty() || !have_keys) {
    error = "--root, --keys and --out are required";
    return std::nullopt;
  }
  if (args.width.has_value() != args.height.has_value()) {
    error = "--width and --height go together";
    return std::nullopt;
  }
  return args;
}

// The buttons of a comma list of key words; an empty list gives none.
std::optional<std::vector<lumo::Button>> parse_keys(const std::string& list, std::string& error) {
  std::vector<lumo::Button> buttons;
  if (list.empty()) return buttons;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string word = list.substr(start, comma == std::string::npos ? comma : comma - start);
    const auto button = lumo::button_from_word(word);
    if (!button) {
      error = "unknown key word: " + word;
      return std::nullopt;
    }
    buttons.push_back(*button);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return buttons;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto args = parse_arguments(argc, argv, error);
  if (!args) {
    std::cerr << "lumo-snapshot: " << error << "\n" << kUsage;
    return 2;
  }
  const auto buttons = parse_keys(args->keys, error);
  if (!buttons) {
    std::cerr << "lumo-snapshot: " << error << "\n";
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(args->root, ec)) {
    std::cerr << "lumo-snapshot: not a folder: " << args->root << "\n";
    return 2;
  }

  // Device paths, the command file and temporary files go into a private folder, so the tool
  // never reads or writes the machine's real ones.
  std::string scratch_template =
      (std::filesystem::temp_directory_path(ec) / "lumo-snapshot-XXXXXX");
  if (::mkdtemp(scratch_template.data()) == nullptr) {
    std::cerr << "lumo-snapshot: cannot create a temporary folder\n";
    return 1;
  }
  const std::filesystem::path scratch = scratch_template;
  const std::filesystem::path root = std::filesystem::absolute(args->root, ec);
  ::setenv("LUMO_SDCARD_ROOT", root.c_str(), 1);
  ::setenv("LUMO_CMD_FILE", (scratch / "lumo_cmd").c_str(), 1);
  ::setenv("LUMO_TMP_DIR", scratch.c_str(), 1);
  ::setenv("LUMO_FB_DEVICE", (scratch / "fb0").c_str(), 1);
  ::setenv("LUMO_INPUT_DIR", (scratch / "input").c_str(), 1);
  ::setenv("LUMO_HOTSPOT_MARKER", (scratch / "hostapd.conf").c_str(), 1);
  ::setenv("LUMO_ETC_HOSTS", (scratch / "hosts").c_str(), 1);
  ::setenv("LUMO_RESOLV_CONF", (scratch / "resolv.conf").c_str(), 1);
  ::setenv("TRIMUI_SIMULATOR", "1", 1);
  // Without an app folder on the card the explorer keeps favorites.json in its working folder:
  // that must be the scratch folder too, not wherever the tool was started.
  const std::filesystem::path out = std::filesystem::absolute(args->out, ec);
  if (::chdir(scratch.c_str()) != 0) {
    std::cerr << "lumo-snapshot: cannot enter " << scratch << "\n";
    return 1;
  }

  lumo::StartupOptions options;
  options.framebuffer = lumo::FramebufferOptions::from_environment();
  options.start_threads = false;
  if (args->width) options.memory_screen = {{*args->width, *args->height}};
  // Start-up talks on standard output; the tool's own output is the PNG.
  std::unique_ptr<lumo::ExplorerState> state = lumo::startup(options);
  if (args->english) state->is_english = true;
  for (const lumo::Button button : *buttons) lumo::dispatch_button(*state, button);
  lumo::draw_frame(*state);
  const bool written = lumo::write_frame_png(state->framebuffer, out);
  state.reset();
  std::filesystem::remove_all(scratch, ec);
  if (!written) {
    std::cerr << "lumo-snapshot: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
