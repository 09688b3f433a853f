// Smart Organize's preview: what would move and what would be deleted, run by A.
#pragma once

#include <string>

#include "ops/organize.h"
#include "screens/screen_contract.h"

namespace lumo {

// The operations menu's Smart Organize item: plans the current folder; with nothing to do it sets
// the "already clean" status and returns Browse, else the preview.
AppState start_organize(ExplorerState& app);

// The status after a run: how many files moved, and how many stayed and why. With every planned
// file moved it is the English text in both languages.
std::string organize_status(const OrganizeOutcome& outcome, bool english);

AppState handle_button(ExplorerState&, screen::OrganizePreview&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::OrganizePreview&);

}  // namespace lumo
