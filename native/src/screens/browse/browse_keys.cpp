/*
 * Handles buttons on the Browse screen: it moves the highlight and the scroll window, opens
 * folders, text files and zip files, toggles marks and switches to other screens. handle_button
 * returns the next AppState, which is the current Browse screen unless a button leads elsewhere.
 * Folder changes go through change_folder or relist, and each move keeps the selection inside the
 * visible rows.
 */
#include <algorithm>
#include <optional>

#include "current_folder.h"
#include "model/directory_listing.h"
#include "model/path_rules.h"
#include "model/text_file.h"
#include "screens/browse/browse_screen.h"
#include "screens/extract_zip/extract_zip_screen.h"
#include "screens/share_qr/share_qr_screen.h"
#include "screens/text_view/text_view_screen.h"
#include "unicode_case.h"

namespace lumo {
namespace {

bool is_zip_entry(const FileEntry& entry) {
  // Matches either the extension or a case-insensitive ".zip" ending, so "GAME.ZIP" counts too.
  return entry.extension() == "zip" || to_lower_full(entry.name).ends_with(".zip");
}

// Shows the folder holding a hub item with the item highlighted.
void locate_in_folder(ExplorerState& app, const FileEntry& entry) {
  // An entry whose path has no parent leaves the state unchanged.
  auto parent = parent_of(entry.path());
  if (!parent) return;
  app.current_dir = std::move(*parent);
  // Relisting makes old indices meaningless, so the selection resets to the first row and stays
  // there if the item is not found.
  relist(app);
  app.selected = 0;
  const std::filesystem::path wanted = entry.path();
  for (std::size_t i = 0; i < app.entries.size(); ++i) {
    if (same_path(app.entries[i].path(), wanted)) {
      app.selected = i;
      break;
    }
  }
  const std::size_t rows = rows_visible(app);
  // Scrolls so the item is the last visible row: selected 15 with 10 rows gives scroll 6, showing
  // rows 6 to 15.
  app.scroll = app.selected < rows ? 0 : app.selected - (rows - 1);
  app.status = "Located " + entry.name;
}

// A on the highlighted entry; the next state when it opens another screen.
std::optional<AppState> open_entry(ExplorerState& app) {
  const FileEntry* found = highlighted_entry(app);
  if (!found) return std::nullopt;
  const FileEntry entry = *found;  // the listing may be replaced below
  const bool in_hub = showing_favorites_hub(app);

  if (entry.is_dir) {
    std::filesystem::path target;
    // ".." in the hub leads to the SD card; elsewhere it leads to the parent, or stays in the same
    // folder when there is none.
    if (is_parent_row(entry) && in_hub) {
      target = app.device.sd_card;
    } else if (is_parent_row(entry)) {
      target = parent_of(app.current_dir).value_or(app.current_dir);
    } else {
      target = entry.path();
    }
    change_folder(app, std::move(target));
    return std::nullopt;
  }
  if (entry.kind == FileKind::Text) {
    // An unreadable text file, or a text view that fails to open, leaves the Browse screen as it
    // is.
    if (!readable_as_text(entry.path())) return std::nullopt;
    if (auto view = open_text_view(entry.path(), entry.name,
                                   static_cast<std::int32_t>(app.framebuffer.width()),
                                   static_cast<std::int32_t>(app.framebuffer.height()))) {
      return std::move(*view);
    }
    return std::nullopt;
  }
  if (is_zip_entry(entry)) return open_extract_dialog(entry);
  // Other files do nothing, except in the hub, where A shows the item in its own folder.
  if (in_hub) locate_in_folder(app, entry);
  return std::nullopt;
}

void go_back(ExplorerState& app) {
  if (showing_favorites_hub(app)) {
    change_folder(app, app.device.sd_card);
  } else if (auto parent = parent_of(app.current_dir)) {
    change_folder(app, std::move(*parent));
  }
}

void next_mode(ExplorerState& app) {
  app.view_mode = next_view_mode(app.view_mode);
  relist(app);
  select_first_item(app);
  // The status always uses the English label, whatever the language.
  app.status = "Mode: " + std::string(view_mode_label(app.view_mode, true));
}

}  // namespace

AppState handle_button(ExplorerState& app, screen::Browse& current, Button button) {
  const std::size_t n = app.entries.size();
  const std::size_t rows = rows_visible(app);
  switch (button) {
    case Button::Up:
      if (app.selected > 0) {
        --app.selected;
        // Scrolls only when the selection moves above the window.
        app.scroll = std::min(app.scroll, app.selected);
      }
      break;
    case Button::Down:
      if (app.selected + 1 < n) {
        ++app.selected;
        // Moving below the window scrolls so the selection becomes the last visible row.
        if (app.selected >= app.scroll + rows) app.scroll = app.selected - (rows - 1);
      }
      break;
    case Button::L1:
      // Pages up by a screenful, stopping at the first row.
      app.selected = app.selected < rows ? 0 : app.selected - rows;
      app.scroll = std::min(app.scroll, app.selected);
      break;
    case Button::R1:
      if (n > 0) {
        // Pages down, stopping at the last entry; n > 0 keeps n - 1 from wrapping.
        app.selected = std::min(n - 1, app.selected + rows);
        if (app.selected >= app.scroll + rows) app.scroll = app.selected - (rows - 1);
      }
      break;
    case Button::A:
      if (auto next = open_entry(app)) return std::move(*next);
      break;
    case Button::B:
      go_back(app);
      break;
    case Button::X:
      if (app.selected < n) {
        FileEntry& entry = app.entries[app.selected];
        // The ".." row and the hub row cannot be marked.
        if (!is_parent_row(entry) && entry.kind != FileKind::FavoritesHub) {
          entry.is_marked = !entry.is_marked;
        }
      }
      break;
    case Button::Y:
      if (auto next = share_highlighted_entry(app)) return std::move(*next);
      break;
    case Button::Filter:
      next_mode(app);
      break;
    case Button::Start:
      // The operations menu is built with 2 while the clipboard holds items, else 0.
      return screen::OperationsMenu{app.clipboard.empty() ? 0 : 2};
    case Button::Select:
      return screen::WifiMenu{};
    case Button::Exit:
      // Exit only clears running; the returned screen stays Browse.
      app.running = false;
      break;
    case Button::Left:
    case Button::Right:
      break;
  }
  return current;
}

}  // namespace lumo
