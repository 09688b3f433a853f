// The explorer's screen states: one small struct per screen holding that screen's payload, and the
// variant of them that the frame loop dispatches on. Closing a screen drops its payload; no state
// is stacked on another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "ops/organize_plan.h"
#include "ops/update_info.h"

namespace lumo {

// The number of each state, as logs and snapshots show it. Values 2, 10, 12 and 13 are unused.
enum class AppStateKind : std::uint8_t {
  Browse = 0,
  ShareQr = 1,
  WifiMenu = 3,
  WifiQr = 4,
  OperationsMenu = 5,
  ExtractZip = 6,
  TextView = 7,
  ConfirmDelete = 8,
  OrganizePreview = 9,
  UpdateScreen = 11,
};

namespace screen {

// A screen that carries nothing of its own; each value of `kind` is a type of its own.
template <AppStateKind kind>
struct NoPayload {
  static constexpr AppStateKind kKind = kind;
};

using Browse = NoPayload<AppStateKind::Browse>;
using ShareQr = NoPayload<AppStateKind::ShareQr>;  // shows share_url, share_entry, local_ip
using WifiMenu = NoPayload<AppStateKind::WifiMenu>;
using WifiQr = NoPayload<AppStateKind::WifiQr>;

struct OperationsMenu {
  static constexpr AppStateKind kKind = AppStateKind::OperationsMenu;
  int item = 0;  // highlighted item, 0 to 9
};

struct ExtractZip {
  static constexpr AppStateKind kKind = AppStateKind::ExtractZip;
  std::filesystem::path zip_path;
  std::string zip_name;
  std::string folder_stem;
  int option = 0;  // highlighted destination, 0 to 3
};

// The file shown and the screenful of its lines on show.
struct TextView {
  static constexpr AppStateKind kKind = AppStateKind::TextView;
  std::filesystem::path path;
  std::string name;
  std::uint64_t top_offset = 0;    // byte where the top line starts
  std::size_t top_line = 0;        // its number, from 0
  std::vector<std::string> lines;  // the lines on show
  std::uint64_t next_offset = 0;   // where the line after the last one on show starts
  bool more_below = false;
};
using ConfirmDelete = NoPayload<AppStateKind::ConfirmDelete>;

struct OrganizePreview {
  static constexpr AppStateKind kKind = AppStateKind::OrganizePreview;
  OrganizePlan plan;
};

struct UpdateScreen {
  static constexpr AppStateKind kKind = AppStateKind::UpdateScreen;
  UpdateInfo info;
};

}  // namespace screen

// The first alternative is the start state.
using AppState = std::variant<screen::Browse, screen::ShareQr, screen::WifiMenu, screen::WifiQr,
                              screen::OperationsMenu, screen::ExtractZip, screen::TextView,
                              screen::ConfirmDelete, screen::OrganizePreview, screen::UpdateScreen>;

constexpr AppStateKind kind_of(const AppState& state) {
  return std::visit([](const auto& screen) { return screen.kKind; }, state);
}

constexpr int state_number(const AppState& state) {
  return static_cast<int>(kind_of(state));
}

}  // namespace lumo
