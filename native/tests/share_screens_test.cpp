// The share and Wi-Fi screens: their QR codes read back by zbar from lumo-snapshot frames, the
// share link fetched from the real runner with curl, the hotspot switched through the stand-in
// script, and the keys of the three states.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "device_standins.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "frame_image.h"
#include "package_builder.h"
#include "support/fixture_card.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class ShareScreens : public test::FixtureCard {
 protected:
  ShareScreens() {
    fs::create_directories(app);
    test::write_file(card / "Pokemon Ruby.gba", rom);
    test::write_file(card / "Saves/ruby.sav", "save data");
    test::install_hotspot_standin(app, dir / "unused-marker");
  }

  test::FrameImage snapshot(const std::string& keys) {
    const fs::path out = dir / ("frame" + std::to_string(frames_++) + ".png");
    const auto r = test::run_command(test::program_command(
        "lumo-snapshot", {"--root", card.string(), "--keys", keys, "--out", out.string()}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return test::load_png(out);
  }

  std::vector<std::string> codes_after(const std::string& keys) {
    return test::decode_qr_codes(snapshot(keys));
  }

  std::string rom = test::incompressible(70000);
  int frames_ = 0;
};

// The listing of the card root: "..", the favorites hub (highlighted at start), Apps, Saves and
// the ROM.
constexpr const char* kToSaves = "DOWN,DOWN,Y";
constexpr const char* kToRom = "DOWN,DOWN,DOWN,Y";

TEST_F(ShareScreens, ShareCodeIsALinkTheRunnerServes) {
  if (!test::qr_reader_available()) GTEST_SKIP() << "zbar is only installed for the host";
  const std::vector<std::string> rom_codes = codes_after(kToRom);
  ASSERT_EQ(rom_codes.size(), 1u);
  const std::regex form(R"(http://(\d+\.\d+\.\d+\.\d+):8866/share\?path=(.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rom_codes[0], m, form)) << rom_codes[0];
  EXPECT_EQ(m[2].str(), "Pokemon%20Ruby.gba");
  const std::vector<std::string> folder_codes = codes_after(kToSaves);
  ASSERT_EQ(folder_codes.size(), 1u);
  EXPECT_EQ(folder_codes[0], "http://" + m[1].str() + ":8866/share?path=Saves");

  // The runner of this card, reached on loopback at its test port instead of the device's 8866.
  const int port = test::free_tcp_port();
  test::ChildProcess runner(test::program_command(
      test::runner_program(), {"--port", std::to_string(port), "--storage-root", card.string()}));
  ASSERT_TRUE(test::wait_for_port(port, std::chrono::seconds(30))) << runner.stderr_text();
  const auto local = [&](const std::string& link) {
    return "http://127.0.0.1:" + std::to_string(port) +
           link.substr(link.find(":8866") + std::string(":8866").size());
  };
  const auto page = test::run_command({"curl", "-sS", "-f", local(rom_codes[0])});
  EXPECT_EQ(page.exit_code, 0) << page.err;
  EXPECT_NE(page.out.find("Pokemon Ruby.gba"), std::string::npos);
  const auto file = test::run_command({"curl", "-sS", "-f", local(rom_codes[0]) + "&download=1"});
  EXPECT_EQ(file.exit_code, 0) << file.err;
  EXPECT_TRUE(file.out == rom) << "the downloaded file differs from the card's";

  const fs::path zip = dir / "saves.zip";
  const auto folder = test::run_command(
      {"curl", "-sS", "-f", "-o", zip.string(), local(folder_codes[0]) + "&download=1"});
  EXPECT_EQ(folder.exit_code, 0) << folder.err;
  const auto listing = test::run_command({"unzip", "-l", zip.string()});
  EXPECT_NE(listing.out.find("ruby.sav"), std::string::npos) << listing.out;
}

TEST_F(ShareScreens, WifiCodesAndWhereTheirKeysLead) {
  if (!test::qr_reader_available()) GTEST_SKIP() << "zbar is only installed for the host";
  const std::vector<std::string> menu = codes_after("SELECT");
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_TRUE(std::regex_match(menu[0], std::regex(R"(http://\d+\.\d+\.\d+\.\d+:8866/\?tab=apps)")))
      << menu[0];
  const std::vector<std::string> join = {"WIFI:S:Lumo-TrimUI-Share;T:nopass;;"};
  EXPECT_EQ(codes_after("SELECT,X"), join);
  for (const char* back : {"A", "B", "X", "SELECT"})
    EXPECT_EQ(codes_after(std::string("SELECT,X,") + back), menu) << back;
  // Buttons the two states ignore.
  EXPECT_EQ(codes_after("SELECT,X,UP,DOWN,L1,R1,FILTER,START,LEFT,RIGHT,Y"), join);
  EXPECT_EQ(codes_after("SELECT,UP,DOWN,L1,R1,FILTER,START,LEFT,RIGHT"), menu);
  for (const char* close : {"A", "B", "SELECT"})
    EXPECT_TRUE(codes_after(std::string("SELECT,") + close).empty()) << close;
  // The share screen closes on A, B, Y and Select, and Y on the hub row opens nothing.
  for (const char* close : {"A", "B", "Y", "SELECT"})
    EXPECT_TRUE(codes_after(std::string(kToRom) + "," + close).empty()) << close;
  EXPECT_EQ(codes_after(std::string(kToRom) + ",UP,START,X").size(), 1u);
  EXPECT_TRUE(codes_after("Y").empty());
  EXPECT_TRUE(codes_after("UP,Y").empty());  // ".."
}

TEST_F(ShareScreens, HotspotSwitchesThroughTheScript) {
  // Panel 600 x 580 centred on 1024 x 768: corner (212, 94); the Y button's left end.
  const auto y_button = [](const test::FrameImage& f) { return f.at(212 + 212, 94 + 543); };
  const fs::path calls = card / "Apps/lumo-file/hotspot.calls";
  EXPECT_EQ(y_button(snapshot("SELECT")), 0x059669u);
  EXPECT_TRUE(test::record_lines(calls).empty());
  EXPECT_EQ(y_button(snapshot("SELECT,Y")), 0xEF4444u);  // marker made by the script: red "off"
  EXPECT_EQ(test::record_lines(calls), std::vector<std::string>{"toggle"});
  EXPECT_EQ(y_button(snapshot("SELECT,Y,Y")), 0x059669u);
  EXPECT_EQ(test::record_lines(calls).size(), 3u);
}

// In-process frames, for the states a snapshot cannot reach (no network address).
class ShareStates : public test::FixtureCard {
 protected:
  ShareStates() {
    fs::create_directories(card / "Roms");
    test::write_file(card / "Roms/a.gba", "rom");
    state = started();
  }

  test::FrameImage frame() {
    draw_frame(*state);
    test::FrameImage image{1024, 768, {}};
    for (const Colour c : state->framebuffer.back_buffer()) image.rgb.push_back(c & 0xFFFFFF);
    return image;
  }

  std::unique_ptr<ExplorerState> state;
};

TEST_F(ShareStates, OfflineShareShowsTheHelpPanelAndNoCode) {
  state->local_ip = "127.0.0.1";
  state->share_url = "http://127.0.0.1:8866/share?path=Roms%2Fa.gba";
  state->state = screen::ShareQr{};
  const test::FrameImage offline = frame();
  // Panel 620 x 580: corner (202, 94); its border is red.
  EXPECT_EQ(offline.at(202 + 310, 94), 0xEF4444u);
  EXPECT_TRUE(test::decode_qr_codes(offline).empty());
  state->local_ip = "192.168.1.5";
  const test::FrameImage online = frame();
  EXPECT_EQ(online.at(202 + 310, 94), 0x38BDF8u);
  if (test::qr_reader_available()) {
    EXPECT_EQ(test::decode_qr_codes(online), std::vector<std::string>{state->share_url});
  }
  dispatch_button(*state, Button::B);
  EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);
}

}  // namespace
}  // namespace lumo
