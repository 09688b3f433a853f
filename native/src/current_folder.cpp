/*
 * Keeps the shown folder, its listing and the selection in step. relist rebuilds the entries from
 * folder, view mode, favorites and card; change_folder and select_first_item then reset selection
 * and scroll. Other code reads the highlighted entry through a bounds-checked pointer and
 * refreshes the card's space figures here.
 */
#include "current_folder.h"

#include <algorithm>
#include <utility>

#include "fs/free_space.h"
#include "model/directory_listing.h"
#include "model/path_rules.h"

namespace lumo {

void relist(ExplorerState& state) {
  state.entries = list_directory(state.current_dir, state.view_mode, state.favorite_items,
                                 state.device.sd_card);
}

void select_first_item(ExplorerState& state) {
  // Skips a leading ".." row so the first real item is highlighted; a listing that is only ".."
  // keeps 0.
  state.selected = state.entries.size() >= 2 && is_parent_row(state.entries.front()) ? 1 : 0;
  state.scroll = 0;
}

void change_folder(ExplorerState& state, std::filesystem::path target) {
  state.current_dir = std::move(target);
  relist(state);
  // The old selection index means nothing in the new listing, so both go back to the top.
  state.selected = 0;
  state.scroll = 0;
}

bool showing_favorites_hub(const ExplorerState& state) {
  return same_path(state.current_dir, std::filesystem::path(kFavoritesHubPath));
}

const FileEntry* highlighted_entry(const ExplorerState& state) {
  if (state.selected >= state.entries.size()) return nullptr;
  return &state.entries[state.selected];
}

void measure_card_space(ExplorerState& state) {
  // A card that cannot be read shows as empty rather than stopping the explorer.
  const Result<SpaceInfo> measured = query_space(state.device.sd_card);
  const SpaceInfo space = measured ? *measured : SpaceInfo{};
  state.free_bytes = space.free_bytes;
  state.total_bytes = space.total_bytes;
  state.free_text = format_size(space.free_bytes);
}

std::size_t rows_visible(const ExplorerState& state) {
  // A layout reporting zero or fewer rows still counts as one, so paging and expressions such as
  // selected - (rows - 1) never work with zero.
  return static_cast<std::size_t>(std::max(state.layout.rows_visible, 1));
}

}  // namespace lumo
