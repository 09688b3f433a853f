#include "browse_screen.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "device_paths.h"
#include "directory_listing.h"
#include "local_ip.h"
#include "path_rules.h"
#include "unicode_case.h"
#include "utf8_text.h"

namespace lumo {
namespace {

std::size_t rows_visible(const ExplorerState& state) {
  return static_cast<std::size_t>(std::max(state.layout.rows_visible, 1));
}

const FileEntry* highlighted(const ExplorerState& state) {
  if (state.selected >= state.entries.size()) return nullptr;
  return &state.entries[state.selected];
}

// Length of the UTF-8 sequence a lead byte starts (1 for anything that is not a lead byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// True when the whole file reads as UTF-8 text. Checked piece by piece, so a large file is never
// held in memory at once; a character split between two reads is carried to the next one.
bool readable_as_text(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string data;
  char buffer[65536];
  bool valid = true;
  std::size_t got;
  while (valid && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    data.append(buffer, got);
    std::size_t cut = data.size();
    for (std::size_t back = 1; back <= 4 && back <= data.size(); ++back) {
      const auto byte = static_cast<unsigned char>(data[data.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // continuation byte: look further back
      if (sequence_length(byte) > back) cut = data.size() - back;
      break;
    }
    valid = is_valid_utf8(std::string_view(data).substr(0, cut));
    data.erase(0, cut);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return valid && !failed && is_valid_utf8(data);
}

bool is_zip_entry(const FileEntry& entry) {
  return entry.extension == "zip" || to_lower_full(entry.name).ends_with(".zip");
}

void change_folder(ExplorerState& state, std::filesystem::path target) {
  state.current_dir = std::move(target);
  relist(state);
  state.selected = 0;
  state.scroll = 0;
}

void open_entry(ExplorerState& state) {
  const FileEntry* found = highlighted(state);
  if (!found) return;
  const FileEntry entry = *found;  // the listing may be replaced below
  const bool in_hub = showing_favorites_hub(state);

  if (entry.is_dir) {
    std::filesystem::path target;
    if (is_parent_row(entry) && in_hub) {
      target = sd_card_root();
    } else if (is_parent_row(entry)) {
      target = parent_of(state.current_dir).value_or(state.current_dir);
    } else {
      target = entry.path;
    }
    change_folder(state, std::move(target));
    return;
  }
  if (entry.kind == FileKind::Text) {
    if (readable_as_text(entry.path)) state.state = AppState{AppStateKind::TextView};
    return;
  }
  if (is_zip_entry(entry)) {
    // The ZIP extraction dialog (path, name, folder stem, option 0) opens here once that screen
    // exists; until then A on a ZIP file does nothing.
    return;
  }
  if (in_hub) {
    auto parent = parent_of(entry.path);
    if (!parent) return;
    state.current_dir = std::move(*parent);
    relist(state);
    state.selected = 0;
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
      if (same_path(state.entries[i].path, entry.path)) {
        state.selected = i;
        break;
      }
    }
    const std::size_t rows = rows_visible(state);
    state.scroll = state.selected < rows ? 0 : state.selected - (rows - 1);
    state.status = "Located " + entry.name;
  }
}

void go_back(ExplorerState& state) {
  if (showing_favorites_hub(state)) {
    change_folder(state, sd_card_root());
  } else if (auto parent = parent_of(state.current_dir)) {
    change_folder(state, std::move(*parent));
  }
}

void share_entry(ExplorerState& state) {
  state.local_ip = detect_local_ip();
  const FileEntry* entry = highlighted(state);
  if (!entry || is_parent_row(*entry) || entry->kind == FileKind::FavoritesHub) return;
  // The share screen (share_url, share_entry and the QR state) opens here once it exists.
}

void next_mode(ExplorerState& state) {
  state.view_mode = next_view_mode(state.view_mode);
  relist(state);
  select_first_item(state);
  state.status = "Mode: " + std::string(view_mode_label(state.view_mode, true));
}

}  // namespace

bool showing_favorites_hub(const ExplorerState& state) {
  return same_path(state.current_dir, std::filesystem::path(kFavoritesHubPath));
}

void relist(ExplorerState& state) {
  state.entries = list_directory(state.current_dir, state.view_mode, state.favorite_items);
}

void select_first_item(ExplorerState& state) {
  state.selected = state.entries.size() >= 2 && is_parent_row(state.entries.front()) ? 1 : 0;
  state.scroll = 0;
}

void browse_handle_button(ExplorerState& state, Button button) {
  const std::size_t n = state.entries.size();
  const std::size_t rows = rows_visible(state);
  switch (button) {
    case Button::Up:
      if (state.selected > 0) {
        --state.selected;
        state.scroll = std::min(state.scroll, state.selected);
      }
      break;
    case Button::Down:
      if (state.selected + 1 < n) {
        ++state.selected;
        if (state.selected >= state.scroll + rows) state.scroll = state.selected - (rows - 1);
      }
      break;
    case Button::L1:
      state.selected = state.selected < rows ? 0 : state.selected - rows;
      state.scroll = std::min(state.scroll, state.selected);
      break;
    case Button::R1:
      if (n > 0) {
        state.selected = std::min(n - 1, state.selected + rows);
        if (state.selected >= state.scroll + rows) state.scroll = state.selected - (rows - 1);
      }
      break;
    case Button::A:
      open_entry(state);
      break;
    case Button::B:
      go_back(state);
      break;
    case Button::X:
      if (state.selected < n) {
        FileEntry& entry = state.entries[state.selected];
        if (!is_parent_row(entry) && entry.kind != FileKind::FavoritesHub) {
          entry.is_marked = !entry.is_marked;
        }
      }
      break;
    case Button::Y:
      share_entry(state);
      break;
    case Button::Filter:
      next_mode(state);
      break;
    case Button::Start:
      // The operations menu opens here once it exists, with item 2 (paste) highlighted when the
      // clipboard holds paths, else item 0.
      break;
    case Button::Select:
      // The Wi-Fi menu opens here once it exists.
      break;
    case Button::Exit:
      state.running = false;
      break;
    case Button::Left:
    case Button::Right:
      break;
  }
}

void text_view_handle_button(ExplorerState& state, Button button) {
  if (button == Button::A || button == Button::B) {
    state.state = AppState{AppStateKind::Browse};
  } else if (button == Button::Exit) {
    state.running = false;
  }
}

}  // namespace lumo
