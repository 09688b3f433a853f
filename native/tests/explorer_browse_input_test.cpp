// The explorer on a fixture SD card, driven the way outside tools drive it: key words in the
// command file and over UDP, both in-process (to see the navigation) and in the real program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "device_paths.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "model/favorites.h"
#include "platform/input.h"
#include "support/fixture_card.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::free_udp_port;
using test::send_datagram;

class ExplorerOnCard : public test::FixtureCard {
 protected:
  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(card / "Roms" / "GBA");
    test::write_file(card / "Roms" / "GBA" / "Zelda.gba", "rom");
    test::write_file(card / "notes.txt", "hello\n");
    test::write_file(app / "settings.json", R"({"language":"en"})");
  }
};

TEST_F(ExplorerOnCard, StartUpListsTheCardAndWordsNavigateIt) {
  test::ScopedEnv env[] = {
      {"TRIMUI_SIMULATOR", "1"},
      {"LUMO_FB_DEVICE", (dir / "no-fb0").native()},
  };
  StartupOptions options;
  options.framebuffer = FramebufferOptions::from_environment();
  options.start_threads = false;
  auto state = startup(options);

  // Start-up: the card root with the hub row highlighted, English, defaults written.
  EXPECT_EQ(state->current_dir, card);
  ASSERT_GE(state->entries.size(), 4u);
  EXPECT_EQ(state->entries[0].name, "..");
  EXPECT_EQ(state->selected, 1u);
  EXPECT_TRUE(state->is_english);
  EXPECT_EQ(state->favorite_items, default_favorites(read_device_paths()));
  EXPECT_EQ(test::read_file(app / "favorites.json"),
            serialize_favorites(default_favorites(read_device_paths())));
  EXPECT_EQ(test::read_file(app / "settings.json"), R"({"language":"en"})");
  EXPECT_EQ(state->layout.rows_visible, 14);
  EXPECT_NE(state->total_bytes, 0u);
  EXPECT_FALSE(state->free_text.empty());

  // Command-file words: Down twice (Apps, Roms), A opens Roms.
  for (const char* word : {"down\n", " DOWN ", "confirm"}) {
    write_command(word);
    run_frame_pass(*state);
    EXPECT_FALSE(fs::exists(cmd));
  }
  EXPECT_EQ(state->current_dir, card / "Roms");

  // UDP words, through the real key-word thread.
  int port = 0;
  std::jthread udp;
  // The thread may not be bound yet: repeat "down" until the highlight moves to GBA. Nothing after
  // a while means the port was taken meanwhile (the thread ended): another port.
  ASSERT_TRUE(test::with_free_udp_port([&](int free) {
    port = free;
    udp = std::jthread([&state, free](std::stop_token stop) {
      socket_input_loop(state->buttons, static_cast<std::uint16_t>(free), stop);
    });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (state->selected == 0 && std::chrono::steady_clock::now() < until) {
      send_datagram(port, "down");
      std::this_thread::sleep_for(50ms);
      run_frame_pass(*state);
    }
    if (state->selected == 0) {
      udp.request_stop();
      send_datagram(port, "up");  // wakes a thread that did bind
      udp.join();
    }
    return state->selected != 0;
  }));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  ASSERT_EQ(state->entries.at(state->selected).name, "GBA");
  send_datagram(port, "A");
  while (state->current_dir != card / "Roms" / "GBA" &&
         std::chrono::steady_clock::now() < deadline) {
    run_frame_pass(*state);
  }
  EXPECT_EQ(state->current_dir, card / "Roms" / "GBA");
  send_datagram(port, "l2");
  while (state->status.empty() && std::chrono::steady_clock::now() < deadline)
    run_frame_pass(*state);
  EXPECT_EQ(state->status, "Mode: VIEW: SMART GROUP");
  udp.request_stop();
  send_datagram(port, "up");  // wakes the thread so it sees the stop request
}

TEST_F(ExplorerOnCard, ProgramRunsOnTheCardAndEndsOnTheExitWord) {
  const int port = free_udp_port();
  ASSERT_GT(port, 0);
  test::ChildProcess explorer(
      test::program_command(test::native_program()),
      program_env({"LUMO_UDP_PORT=" + std::to_string(port), "TRIMUI_SIMULATOR=1"}), dir.path());
  ASSERT_TRUE(explorer.wait_for_output("[Lumo-File] Screen Resolution: 1024x768\n", 120s))
      << explorer.stderr_text();

  // The default favorites are written at start-up.
  const std::string defaults = serialize_favorites(default_favorites(read_device_paths()));
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!fs::exists(app / "favorites.json") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // Command-file words are taken and removed one by one.
  for (const char* word : {"DOWN", "down", "A", "B", "FILTER", "x"}) {
    write_command(word);
    while (fs::exists(cmd) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(fs::exists(cmd)) << word;
  }
  for (const char* word : {"down", "pagedown", "pageup", "a", "cancel", "y"})
    send_datagram(port, word);
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    send_datagram(port, "exit");
    status = explorer.wait_for_exit(300ms);
  }
  EXPECT_EQ(status, 0) << explorer.stderr_text();
  EXPECT_NE(explorer.stdout_text().find("[Lumo-File] Clean exit.\n"), std::string::npos);
  EXPECT_EQ(test::read_file(app / "favorites.json"), defaults);
  EXPECT_EQ(test::read_file(app / "settings.json"), R"({"language":"en"})");
}

}  // namespace
}  // namespace lumo
