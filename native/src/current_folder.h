// The folder the explorer shows and the selection in it: listing it again, the first selection and
// the highlighted entry. Browse, paste, delete and organize all work through these.
#pragma once

#include <cstddef>
#include <filesystem>

#include "explorer_state.h"
#include "model/file_entry.h"

namespace lumo {

// entries = list_directory(current_dir, view_mode, favorite_items, the card)
void relist(ExplorerState& state);

// selected = 1 when the listing starts with ".." and has a second row, else 0; scroll = 0.
void select_first_item(ExplorerState& state);

// current_dir = target, relisted, selection and scroll at the top.
void change_folder(ExplorerState& state, std::filesystem::path target);

bool showing_favorites_hub(const ExplorerState& state);

// Entry number `selected`, or null when the selection is past the listing.
const FileEntry* highlighted_entry(const ExplorerState& state);

// free_bytes, total_bytes and free_text measured again from the card.
void measure_card_space(ExplorerState& state);

// The list rows on screen (at least 1).
std::size_t rows_visible(const ExplorerState& state);

}  // namespace lumo
