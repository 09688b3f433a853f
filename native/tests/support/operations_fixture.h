// The explorer in memory on a fixture card with a few ROMs, a save and a text file, for the tests
// of the operations menu and what its items do.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "../file_tree.h"
#include "current_folder.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "fixture_card.h"

namespace lumo::test {

class OperationsMenu : public FixtureCard {
 protected:
  std::array<std::uint8_t, 64> screen{};
  // A 4 x 4 mapping with a 16-byte stride covers exactly the 64 bytes of `screen`, declared above
  // so it exists first. The layout set in SetUp is still that of 1024 x 768.
  ExplorerState explorer{Framebuffer::with_mapping(4, 4, 16, screen.data(), screen.size())};

  void SetUp() override {
    test::build_tree(card, {{"Apps/lumo-file/", ""},
                            {"Roms/GBA/game.gba", "rom"},
                            {"Roms/GBA/game.sav", "save"},
                            {"Roms/SFC/", ""},
                            {"notes.txt", "line one\n\tline two\n"}});
    explorer.layout = Layout::compute(1024, 768);
    // The favorite points at a Downloads folder that the tree above does not create.
    explorer.favorite_items = {{"Downloads", (card / "Downloads").native(), true}};
  }
  void open(const std::filesystem::path& folder) {
    explorer.current_dir = folder;
    relist(explorer);
    select_first_item(explorer);
  }
  void select(std::string_view name) {
    // Entries are filled by open, so call it first. With two matches the last one wins, and with
    // none the selection stays.
    for (std::size_t i = 0; i < explorer.entries.size(); ++i) {
      if (explorer.entries[i].name == name) explorer.selected = i;
    }
  }
  void mark(std::string_view name) {
    // Marks every entry with that name and ignores names that are not listed.
    for (FileEntry& entry : explorer.entries) {
      if (entry.name == name) entry.is_marked = true;
    }
  }
  void press(std::initializer_list<Button> buttons) {
    for (Button b : buttons) dispatch_button(explorer, b);
  }
  int menu_item() const {
    // Returns -1 whenever the current state is not the operations menu.
    const auto* menu = std::get_if<screen::OperationsMenu>(&explorer.state);
    return menu ? menu->item : -1;
  }
};

}  // namespace lumo::test
