// What Smart Organize would do to one folder, worked out before anything is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumo {

struct OrganizeMove {
  std::filesystem::path source;       // a file in the organized folder
  std::filesystem::path destination;  // the target folder joined with the file's own name
};

struct OrganizePlan {
  // The root the target folders lie under: they are reached beneath its handle when the plan runs.
  std::filesystem::path root;
  std::vector<OrganizeMove> moves;          // ROMs and images in folder order, then the saves
  std::vector<std::filesystem::path> junk;  // entries to delete, in folder order
  std::uint64_t gba_count = 0;
  std::uint64_t snes_count = 0;
  std::uint64_t nes_count = 0;
  std::uint64_t ps1_count = 0;
  std::uint64_t genesis_count = 0;
  std::uint64_t game_boy_count = 0;  // Game Boy and Game Boy Color
  std::uint64_t save_count = 0;
  std::uint64_t image_count = 0;

  bool empty() const { return moves.empty() && junk.empty(); }
};

}  // namespace lumo
