/*
 * Runs the self-update from the update screen and opens that screen from the operations menu.
 * open_update_screen reuses a cached check result, or checks the server once and caches it. On A,
 * install_update builds a request from the device paths. It then runs install_update_package with
 * a callback that draws each progress step straight to the screen, and restarts the app on
 * success.
 */
#include <string>

#include "ops/self_update.h"
#include "ops/update_check.h"
#include "screens/panel_rows.h"
#include "screens/update/update_screen.h"

namespace lumo {
namespace {

// Runs the whole self-update; returns only when it failed.
AppState install_update(ExplorerState& app, const UpdateInfo& info) {
  // A painter is built here because the frame loop does not run until the handler returns.
  Painter painter{app.framebuffer, *app.renderer, app.layout, app.is_english};
  SelfUpdateRequest request;
  request.download_url = info.download_url;
  request.package_path = update_package_path(app.device);
  request.install_folder = choose_install_folder(app.device);
  request.root = app.device.sd_card;
  const Status installed =
      install_update_package(request, [&](std::string_view message, unsigned percent) {
        draw_update_progress(painter, message, percent);
      });
  if (!installed) {
    // The Vietnamese prefix is used whatever the language setting, and the screen goes back to
    // Browse.
    app.status = "Lỗi cập nhật: " + installed.error().message;
    return screen::Browse{};
  }
  // The bar is forced to full before the done panel and the restart.
  draw_update_progress(painter, "Cập nhật hoàn tất! Chuẩn bị khởi động...", 100);
  draw_update_done(painter);
  restart_after_update();
}

}  // namespace

AppState handle_button(ExplorerState& app, screen::UpdateScreen& current, Button button) {
  return confirm_or_cancel(current, button, [&] { return install_update(app, current.info); });
}

AppState open_update_screen(ExplorerState& app) {
  // Marks the frame for redraw whichever state is returned.
  app.redraw = true;
  // A cached result skips a second server check for the rest of the run.
  if (app.last_update) return screen::UpdateScreen{*app.last_update};
  app.status = app.is_english ? "Checking for updates from server..."
                              : "Đang kiểm tra bản cập nhật từ máy chủ...";
  auto checked = check_for_update(app.is_english);
  if (!checked) {
    app.status = "Lỗi OTA: " + checked.error().message;
    return screen::Browse{};
  }
  // The result is cached before it is moved into the screen state.
  app.last_update = *checked;
  return screen::UpdateScreen{std::move(*checked)};
}

}  // namespace lumo
