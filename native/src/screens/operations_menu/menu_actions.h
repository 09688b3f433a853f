// What the operations menu's items do to the explorer: remembering paths, pasting, deleting,
// pinning, the save backup and the language. Each returns the state that follows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app_state.h"
#include "explorer_state.h"

namespace lumo {

inline constexpr int kMenuItems = 10;

// Paths of the marked entries in list order ("..", which cannot be marked, never among them).
std::vector<std::filesystem::path> marked_paths(const ExplorerState& app);
std::size_t marked_count(const ExplorerState& app);

// Item i's label in the current language.
std::string menu_item_label(const ExplorerState& app, int item);

// Runs item `item`; the returned state is the next one (the menu itself for items that keep it).
AppState run_menu_item(ExplorerState& app, int item);

// Copy (cut = false) or cut of the marked entries, or of the highlighted one.
AppState remember_for_paste(ExplorerState& app, bool cut);

// Pastes the clipboard into the current folder and sets the status line.
AppState paste_clipboard(ExplorerState& app);

// Deletes the marked entries, or the highlighted one, and sets the status line.
AppState delete_entries(ExplorerState& app);

// The delete question for the marked entries, or the highlighted one.
std::string delete_question(const ExplorerState& app);

}  // namespace lumo
