// The Browse screen: its keys, the text view state, and the drawing of header, list, scrollbar and
// footer, plus the dimmed panel frame that every overlay draws first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "buttons.h"
#include "explorer_state.h"
#include "file_entry.h"
#include "framebuffer.h"
#include "layout.h"

namespace lumo {

void browse_handle_button(ExplorerState& state, Button button);
void text_view_handle_button(ExplorerState& state, Button button);

// entries = list_directory(current_dir, view_mode, favorite_items)
void relist(ExplorerState& state);

// selected = 1 when the listing starts with ".." and has a second row, else 0; scroll = 0.
void select_first_item(ExplorerState& state);

bool showing_favorites_hub(const ExplorerState& state);

void draw_browse_screen(ExplorerState& state);

// The path shown in the header: whole below 29 bytes, else "..." and its last 25 bytes (starting
// on a character boundary).
std::string clip_path_text(const std::filesystem::path& path);

// The name of a list row: whole up to the layout's limit, else cut at a character boundary with
// "..." after it; "★ " in front for pinned items other than ".." and the hub row.
std::string list_row_name(const FileEntry& entry, const Layout& layout);

struct PanelOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Dims the whole screen, then draws the centred rounded panel; returns its top-left corner.
PanelOrigin draw_overlay_panel(Framebuffer& fb, std::int32_t width, std::int32_t height,
                               std::int32_t panel_width, std::int32_t panel_height, Colour fill,
                               Colour border);

}  // namespace lumo
