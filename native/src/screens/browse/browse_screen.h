// The Browse screen: its keys, and the drawing of header, list, scrollbar, details panel and footer
// that every frame starts with, whatever the state.
#pragma once

#include <filesystem>
#include <string>

#include "draw/bilingual.h"
#include "draw/layout.h"
#include "model/file_entry.h"
#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::Browse&, Button);
// Browse has no overlay.
void draw_overlay(Painter&, const ExplorerState&, const screen::Browse&);

void draw_browse_screen(Painter& painter, const ExplorerState& app);

// The path shown in the header: whole below 29 bytes, else "..." and its last 25 bytes (starting
// on a character boundary).
std::string clip_path_text(const std::filesystem::path& path);

// What the header and the details panel call the favorites hub while it is the folder shown (its
// path is an internal marker, never shown).
inline constexpr Bilingual kFavoritesHubTitle{"★ Favorites", "★ Mục Yêu Thích"};

// The name of a list row: whole up to the layout's limit, else cut at a character boundary with
// "..." after it; "★ " in front for pinned items other than ".." and the hub row.
std::string list_row_name(const FileEntry& entry, const Layout& layout);

}  // namespace lumo
