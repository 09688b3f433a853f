/*
 * Runs the explorer from start to exit: startup builds one heap-held ExplorerState, run_frame_loop
 * repeats run_frame_pass until dispatch_button sees Exit, and run_explorer then frees the state.
 * Each pass takes at most one update result, drains every pending input (command file before the
 * button channel) through the handler of the current AppState, and draws and presents a frame only
 * when something asked for one. The worker threads started here only send on the two channels or
 * work on values they captured, so the main thread alone reads and writes the state.
 */
#include "explorer_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "current_folder.h"
#include "draw/layout.h"
#include "draw/painter.h"
#include "file_read.h"
#include "fs/sweep.h"
#include "local_ip.h"
#include "model/favorites.h"
#include "model/file_entry.h"
#include "model/settings.h"
#include "ops/update_check.h"
#include "platform/input.h"
#include "posix/detached_thread.h"
#include "screens/screens.h"
#include "utf8_text.h"

namespace lumo {
namespace {

// One pass sleeps this long, so the loop runs at most about 62 passes a second.
constexpr std::chrono::milliseconds kFramePause{16};

}  // namespace

// The error_code overloads make a failing check fall through to the next choice instead of
// throwing.
std::filesystem::path choose_start_folder(const DevicePaths& device) {
  std::error_code ec;
  const std::filesystem::path& card = device.sd_card;
  if (std::filesystem::exists(card, ec)) return card;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) return cwd;
  return ".";
}

std::unique_ptr<ExplorerState> startup(const StartupOptions& options) {
  const auto started = std::chrono::system_clock::now();
  std::cout << "=== Lumo-File: Native Handheld File Explorer & Share Suite ===\n" << std::flush;

  // A memory screen uses a row stride of width * 4 bytes, so a 640 x 480 screen has 2560-byte
  // rows.
  auto state = std::make_unique<ExplorerState>(
      options.memory_screen
          ? Framebuffer::with_mapping(options.memory_screen->first, options.memory_screen->second,
                                      options.memory_screen->first * 4, nullptr, 0)
          : Framebuffer::open(options.framebuffer));
  std::cout << "[Lumo-File] Screen Resolution: " << state->framebuffer.width() << "x"
            << state->framebuffer.height() << "\n"
            << std::flush;

  // The embedded font never fails to parse as shipped; if it did, nothing could be drawn.
  Result<TextRenderer> renderer = TextRenderer::create(state->framebuffer);
  if (!renderer) {
    std::cerr << renderer.error().message << "\n" << std::flush;
    // _Exit ends at once without destructors or flushing stdio, which is why the message is
    // flushed first.
    std::_Exit(101);
  }
  // The renderer keeps a pointer to state->framebuffer, which stays in place because the state
  // lives on the heap.
  state->renderer.emplace(std::move(*renderer));

  state->buttons = std::make_shared<Channel<Button>>();
  if (options.start_threads) start_input_threads(state->buttons);

  state->current_dir = choose_start_folder(state->device);
  state->favorite_items = load_favorites(state->device);
  state->view_mode = ViewMode::All;
  relist(*state);
  select_first_item(*state);
  state->is_english = read_language_setting(state->device);
  state->local_ip = detect_local_ip();

  state->updates = std::make_shared<Channel<UpdateInfo>>();
  if (options.start_threads)
    start_detached_or_exit([sender = state->updates] { update_check_worker(sender); });
  // A paste, backup or update cut short by a kill left temporary files where it was writing; one
  // walk of the card at start removes those of ended programs.
  if (options.start_threads) {
    // The card path and start time are captured by value; the sweep's result is ignored and a
    // missing card is skipped.
    start_detached_or_exit([card = state->device.sd_card, started] {
      std::error_code ec;
      if (std::filesystem::is_directory(card, ec)) (void)sweep_temporaries(card, started);
    });
  }

  measure_card_space(*state);
  state->layout = Layout::compute(static_cast<std::int32_t>(state->framebuffer.width()),
                                  static_cast<std::int32_t>(state->framebuffer.height()));

  // The first pass starts from the default AppState with no status or update result, and redraw
  // forces it to draw.
  state->state = AppState{};
  state->status.clear();
  state->last_update.reset();
  state->running = true;
  state->redraw = true;
  return state;
}

std::optional<Button> read_command_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::optional<std::string> text = read_whole_file(path);
  // Text that is not valid UTF-8 is treated like an unreadable file.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;  // left in place
  // Deleted before the lookup, so a file with an unknown word is used up too.
  std::filesystem::remove(path, ec);
  if (ec) return std::nullopt;  // cannot be deleted: dropped rather than taken on every step
  return button_from_word(*text);
}

std::optional<Button> next_input(ExplorerState& state) {
  // Because this runs on every call, during a drain the command file is looked for again before
  // each channel read.
  if (auto button = read_command_file(state.command_file)) return button;
  if (state.buttons) return state.buttons->try_receive();
  return std::nullopt;
}

void dispatch_button(ExplorerState& state, Button button) {
  state.redraw = true;
  if (button == Button::Exit) {
    state.running = false;
    return;
  }
  // The new state is built completely before it replaces the old one, since current refers into
  // state.state.
  AppState next =
      std::visit([&](auto& current) -> AppState { return handle_button(state, current, button); },
                 state.state);
  state.state = std::move(next);
}

void draw_frame(ExplorerState& state) {
  // The Browse screen clears what it does not paint itself.
  if (state.renderer) {
    Painter painter{state.framebuffer, *state.renderer, state.layout, state.is_english};
    // The draw functions get the state read-only.
    const ExplorerState& app = state;
    draw_browse_screen(painter, app);
    std::visit([&](const auto& current) { draw_overlay(painter, app, current); }, app.state);
  } else {
    state.framebuffer.clear(kScreenBackground);
  }
  // Presented even without a renderer, so the cleared screen still shows.
  state.framebuffer.present();
}

void run_frame_pass(ExplorerState& state) {
  // At most one update result is taken per pass.
  if (state.updates) {
    if (auto info = state.updates->try_receive()) {
      state.last_update = std::move(*info);
      state.redraw = true;
    }
  }
  while (auto button = next_input(state)) dispatch_button(state, *button);
  if (state.redraw) draw_frame(state);
  std::this_thread::sleep_for(kFramePause);
  // Cleared after drawing, so a request made earlier in this pass has already been met.
  state.redraw = false;
}

void run_frame_loop(ExplorerState& state) {
  while (state.running) run_frame_pass(state);
}

int run_explorer() {
  std::unique_ptr<ExplorerState> state = startup();
  run_frame_loop(*state);
  std::cout << "[Lumo-File] Clean exit.\n" << std::flush;
  state.reset();  // the framebuffer goes last: blanks the screen and gives the device back
  return 0;
}

}  // namespace lumo
