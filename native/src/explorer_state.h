// Everything the explorer's main thread owns. Only the main thread touches it; the worker threads
// reach it through the two channels alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "device_paths.h"
#include "draw/framebuffer.h"
#include "draw/layout.h"
#include "draw/text_renderer.h"
#include "model/clipboard.h"
#include "model/directory_listing.h"
#include "model/favorite_item.h"
#include "model/file_entry.h"
#include "ops/update_info.h"
#include "platform/buttons.h"
#include "platform/channel.h"

namespace lumo {

struct ExplorerState {
  // Declared first so it is released last, after everything that draws into it.
  Framebuffer framebuffer;
  // Embedded font and glyph cache, drawing into `framebuffer`; set by start-up step 3.
  std::optional<TextRenderer> renderer{};

  // The device paths, read from the environment once when the state is made.
  DevicePaths device = read_device_paths();

  ChannelPtr<Button> buttons{};      // receiving end of the button channel
  ChannelPtr<UpdateInfo> updates{};  // receiving end of the update channel

  std::filesystem::path current_dir{};  // kFavoritesHubPath while the favorites hub is shown
  std::vector<FileEntry> entries{};     // the current listing, in display order
  std::size_t selected = 0;
  std::size_t scroll = 0;
  ViewMode view_mode = ViewMode::All;
  std::vector<FavoriteItem> favorite_items{};  // loaded once at start-up
  Clipboard clipboard{};

  bool is_english = false;
  std::string local_ip = "127.0.0.1";
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string free_text{};
  std::string status{};
  // The status text when it reports a failure (shown in the error colour while `status` holds it).
  std::string failed_status{};
  std::optional<UpdateInfo> last_update{};

  AppState state{};
  std::string share_url{};
  std::optional<FileEntry> share_entry{};
  Layout layout{};  // computed once at start-up from the screen size

  bool running = true;
  bool redraw = true;

  // Where outside tools drop key words; looked for before every read of the button channel.
  std::filesystem::path command_file = device.command_file;
};

}  // namespace lumo
