// The explorer's start-up, frame loop and exit, as library code so the program, the tests and
// lumo-snapshot all run the same steps.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "draw/framebuffer.h"
#include "explorer_state.h"
#include "platform/buttons.h"

namespace lumo {

inline constexpr Colour kScreenBackground = kBackgroundColour;

struct StartupOptions {
  FramebufferOptions framebuffer = FramebufferOptions::from_environment();
  // The input threads and the update worker; tests that drive the loop themselves turn them off.
  bool start_threads = true;
  // When set, a screen of this width and height held in memory only (nothing is presented)
  // instead of the device or the simulator; lumo-snapshot draws other screen sizes with it.
  std::optional<std::pair<std::size_t, std::size_t>> memory_screen{};
};

// Start-up in order: banner, framebuffer and its resolution line, channels and threads, the
// start folder and the rest of the state. Returns the state ready for the frame loop. The state is
// heap-allocated so that references into it (the renderer's framebuffer) stay valid.
std::unique_ptr<ExplorerState> startup(const StartupOptions& options = {});

// "/mnt/SDCARD" (the card root) when it exists, else the working folder, else ".".
std::filesystem::path choose_start_folder(const DevicePaths& device);

// The key word of the command file, if one is there and names a button. A file that can be read is
// deleted before its word is looked up. A file that cannot be read is left in place and yields
// nothing; a file that was read but cannot be deleted yields nothing either, so its word is never
// taken twice (and a drain never loops on it).
std::optional<Button> read_command_file(const std::filesystem::path& path);

// The next input of the drain: the command file first, then the button channel.
std::optional<Button> next_input(ExplorerState& state);

// Hands one button to the current state's handler. Always asks for a redraw; Exit ends the loop
// after the current pass, whatever the state.
void dispatch_button(ExplorerState& state, Button button);

// Draws the whole frame into the back buffer and presents it.
void draw_frame(ExplorerState& state);

// One pass of the frame loop: update result, input drain, frame when needed, 16 ms sleep.
void run_frame_pass(ExplorerState& state);

// Passes until Exit has been dispatched.
void run_frame_loop(ExplorerState& state);

// The whole program: start-up, frame loop and exit sequence. Returns the exit status.
int run_explorer();

}  // namespace lumo
