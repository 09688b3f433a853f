// The update screen and its way in and out: the menu's check, the badge after the start-up check
// against the stand-in, the keys, the progress panel, and A installing the stand-in's package
// over a fixture app folder and ending the process with status 42.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "catalog_standin.h"
#include "device_standins.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "ops/update_check.h"
#include "package_builder.h"
#include "screens/update/update_screen.h"
#include "support/fixture_card.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class UpdateScreenTest : public test::FixtureCard {
 protected:
  UpdateScreenTest() {
    test::write_file(app / "bin/lumo-file-native", "old native");
    test::write_file(app / "launch.sh", "#!/bin/sh\n");
    state = started();
  }

  Colour pixel(int x, int y) const {
    return state->framebuffer
               .back_buffer()[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)] &
           0xFFFFFF;
  }

  static UpdateInfo info(bool has_update) {
    return {"1.2.2", has_update ? "1.3.0" : "1.2.2", "http://plain.test/p.zip", "Faster",
            has_update};
  }

  std::unique_ptr<ExplorerState> state;
};

TEST_F(UpdateScreenTest, MenuItemChecksOnlyWithoutAResult) {
  // Nothing in hand and no server (every test points the catalog at 127.0.0.1).
  AppState next = open_update_screen(*state);
  EXPECT_EQ(kind_of(next), AppStateKind::Browse);
  EXPECT_EQ(state->status, "Lỗi OTA: Không nhận được dữ liệu từ 127.0.0.1");
  EXPECT_FALSE(state->last_update.has_value());

  test::CatalogStandIn server;
  test::StandInEnvironment env(server);
  server.set_catalog(R"({"apps":[{"id":"lumo-file","version":"1.2.2"}]})");
  state->is_english = true;
  next = open_update_screen(*state);
  ASSERT_EQ(kind_of(next), AppStateKind::UpdateScreen);
  EXPECT_EQ(state->status, "Checking for updates from server...");
  ASSERT_TRUE(state->last_update.has_value());
  EXPECT_FALSE(std::get<screen::UpdateScreen>(next).info.has_update);

  // A page that is no catalog: the status tells it in the chosen language with the HTTP status,
  // never in the JSON reader's words.
  state->last_update.reset();
  server.set_rule("/catalog.json", R"({"status":404,"body":"<html>Not here</html>"})");
  next = open_update_screen(*state);
  EXPECT_EQ(kind_of(next), AppStateKind::Browse);
  EXPECT_EQ(state->status,
            "Lỗi OTA: Dữ liệu danh mục JSON không hợp lệ: bad answer from the server (HTTP 404)");
  server.set_rule("/catalog.json", "{}");
  next = open_update_screen(*state);
  ASSERT_EQ(kind_of(next), AppStateKind::UpdateScreen);

  // A result in hand opens at once: no request, status untouched.
  const std::size_t asked = server.requests().size();
  state->status = "kept";
  next = open_update_screen(*state);
  EXPECT_EQ(kind_of(next), AppStateKind::UpdateScreen);
  EXPECT_EQ(state->status, "kept");
  EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(UpdateScreenTest, BadgeAppearsOnceTheStartUpCheckIsTakenIn) {
  test::CatalogStandIn server;
  test::StandInEnvironment env(server);
  server.set_catalog(R"({"apps":[{"id":"lumo-file","version":"v1.3.0"}]})");
  run_frame_pass(*state);
  EXPECT_NE(pixel(1024 - 445 + 4, 28), 0x3B1D11u) << "badge before any check";
  std::thread([sender = state->updates] { update_check_worker(sender); }).join();
  run_frame_pass(*state);
  ASSERT_TRUE(state->last_update.has_value());
  EXPECT_EQ(state->last_update->latest_version, "v1.3.0");
  EXPECT_EQ(pixel(1024 - 445 + 4, 28), 0x3B1D11u);  // the badge's fill
}

TEST_F(UpdateScreenTest, KeysBorderAndAFailedInstall) {
  state->state = screen::UpdateScreen{info(true)};
  draw_frame(*state);
  // Panel 640 x 420 on 1024 x 768: corner (192, 174); amber border with an update, else blue.
  EXPECT_EQ(pixel(192 + 320, 174), 0xF59E0Bu);
  state->state = screen::UpdateScreen{info(false)};
  draw_frame(*state);
  EXPECT_EQ(pixel(192 + 320, 174), 0x0284C7u);

  for (const Button ignored : {Button::Up, Button::X, Button::Y, Button::Select, Button::L1})
    dispatch_button(*state, ignored);
  EXPECT_EQ(kind_of(state->state), AppStateKind::UpdateScreen);
  dispatch_button(*state, Button::Start);
  EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);

  // A plain-HTTP package URL is never fetched: back to the list with the download error.
  state->state = screen::UpdateScreen{info(false)};
  dispatch_button(*state, Button::A);
  EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);
  EXPECT_EQ(state->status,
            "Lỗi cập nhật: Tải gói cập nhật thất bại. Vui lòng kiểm tra kết nối Wi-Fi.");
  EXPECT_EQ(test::read_file(app / "bin/lumo-file-native"), "old native");
}

TEST_F(UpdateScreenTest, ProgressBarFollowsThePercentage) {
  Painter painter{state->framebuffer, *state->renderer, state->layout, false};
  // Panel 600 x 240: corner (212, 264); track from x = 242, 540 wide, at y = 374.
  draw_update_progress(painter, "Đang ghi dữ liệu mới...", 50);
  EXPECT_EQ(pixel(242 + 260, 374 + 2), 0x0284C7u);
  EXPECT_EQ(pixel(242 + 280, 374 + 2), 0x1E293Bu);
  draw_update_progress(painter, "x", 150);  // the bar stops at the end of the track
  EXPECT_EQ(pixel(242 + 530, 374 + 2), 0x0284C7u);
}

TEST_F(UpdateScreenTest, AInstallsThePackageAndExitsWith42) {
  test::CatalogStandIn server;
  test::StandInEnvironment env(server);
  server.set_package(
      "lumo-file",
      test::build_package({{"lumo-file/bin/lumo-file-native", "new native"},
                           {"lumo-file/launch.sh", "#!/bin/sh\nnew\n"},
                           {"lumo-file/pad.bin", test::incompressible(110000), 0644, true}}));
  const std::string runner_name = "lumoU" + std::to_string(::getpid());
  test::NamedProcess runner(runner_name);
  test::ScopedEnv names("LUMO_STOP_PROGRAMS", runner_name);
  state->state = screen::UpdateScreen{
      {"1.2.2", "1.3.0", server.https_url("/downloads/lumo-file.zip"), "", true}};
  EXPECT_EXIT(dispatch_button(*state, Button::A), ::testing::ExitedWithCode(42), "");
  EXPECT_EQ(test::read_file(app / "bin/lumo-file-native"), "new native");
  EXPECT_EQ(test::read_file(app / "launch.sh"), "#!/bin/sh\nnew\n");
  EXPECT_EQ(runner.wait_for_exit(std::chrono::seconds(10)), 128 + 9);
  EXPECT_FALSE(fs::exists(dir / "lumo-file-update.zip"));
}

}  // namespace
}  // namespace lumo
