// The explorer's screen states. Values 2, 10, 12 and 13 are unused.
#pragma once

#include <cstdint>

namespace lumo {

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

// The current state with its payload. Each screen adds its payload (highlighted menu item, ZIP
// choice, organize plan, update info) when it is built; closing a state drops the payload and
// returns to Browse.
struct AppState {
  AppStateKind kind = AppStateKind::Browse;
};

}  // namespace lumo
