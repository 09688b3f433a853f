// The input threads inside the real lumo-file-native program: key words over UDP and input
// devices, with every device path and the UDP port moved into the test's own space.
#include <arpa/inet.h>
#include <linux/input.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "input_record.h"
#include "support/fixture_card.h"
#include "test_support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using test::free_udp_port;
using test::send_datagram;

class ExplorerInput : public test::FixtureCard {
 protected:
  int port = free_udp_port();
  // The simulator rule is read from the environment the program inherits.
  test::ScopedEnv no_simulator{"TRIMUI_SIMULATOR", std::nullopt};

  ExplorerInput() {
    std::filesystem::create_directories(card);
    std::filesystem::create_directories(dir / "input");
  }

  std::unique_ptr<test::ChildProcess> start(const std::vector<std::string>& extra_env) {
    std::vector<std::string> env = program_env(
        {"LUMO_INPUT_DIR=" + (dir / "input").string(), "LUMO_UDP_PORT=" + std::to_string(port)});
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    auto child = std::make_unique<test::ChildProcess>(test::program_command(test::native_program()),
                                                      env, dir.path());
    EXPECT_TRUE(child->wait_for_output("[Lumo-File] Screen Resolution:", 120s))
        << child->stdout_text() << child->stderr_text();
    return child;
  }

  // Sends the datagram until the program ends (the key-word thread may not be bound yet).
  std::optional<int> send_until_exit(test::ChildProcess& child, const std::string& bytes,
                                     std::chrono::seconds within = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      send_datagram(port, bytes);
      if (auto status = child.wait_for_exit(300ms)) return status;
    }
    return std::nullopt;
  }
};

TEST_F(ExplorerInput, ExitWordOverUdpEndsTheProgram) {
  ASSERT_GT(port, 0);
  const std::pair<const char*, std::string> cases[] = {
      {"the word", "exit\n"},
      // 100 bytes of which only the first 64 are read: the X's would spoil the word.
      {"a 100-byte datagram",
       [] {
         std::string bytes = "EXIT";
         bytes.resize(64, ' ');
         bytes.resize(100, 'X');
         return bytes;
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::unique_ptr<test::ChildProcess> explorer;
    std::optional<int> status;
    // A program whose port was taken before it bound it never hears the word: another port.
    EXPECT_TRUE(test::with_free_udp_port([&](int free) {
      port = free;
      explorer = start({"TRIMUI_SIMULATOR=1"});
      status = send_until_exit(*explorer, bytes, 30s);
      return status.has_value();
    }));
    EXPECT_EQ(status, 0);
    EXPECT_NE(explorer->stdout_text().find("[Lumo-File] Clean exit.\n"), std::string::npos);
  }
}

TEST_F(ExplorerInput, InputDevicesAreReadWhenTheFramebufferDeviceExists) {
  test::write_file(dir / "fb0", "");  // stat succeeds; it cannot be mapped (emulator mode)
  test::write_file(dir / "input" / "event3", test::input_record(EV_KEY, BTN_MODE, 1));
  auto explorer = start({"LUMO_FB_DEVICE=" + (dir / "fb0").string()});
  EXPECT_EQ(explorer->wait_for_exit(120s), 0);
  EXPECT_NE(explorer->stderr_text().find(
                "[Input] Opened input device: " + (dir / "input" / "event3").string() + "\n"),
            std::string::npos)
      << explorer->stderr_text();
}

TEST_F(ExplorerInput, NoInputDevicesAreOpenedInTheSimulator) {
  test::write_file(dir / "fb0", "");
  test::write_file(dir / "input" / "event0", test::input_record(EV_KEY, KEY_ENTER, 1));
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"forced simulator", {"TRIMUI_SIMULATOR=true", "LUMO_FB_DEVICE=" + (dir / "fb0").string()}},
      {"no framebuffer device", {}},
  };
  for (const auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    auto explorer = start(env);
    EXPECT_EQ(send_until_exit(*explorer, "EXIT"), 0);
    EXPECT_EQ(explorer->stderr_text().find("[Input]"), std::string::npos)
        << explorer->stderr_text();
  }
}

TEST_F(ExplorerInput, TakenUdpPortLeavesTheControlsWorking) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  test::write_file(dir / "fb0", "");
  test::write_file(dir / "input" / "event0", test::input_record(EV_KEY, BTN_MODE, 1));
  auto explorer = start({"LUMO_FB_DEVICE=" + (dir / "fb0").string()});
  EXPECT_EQ(explorer->wait_for_exit(120s), 0);
  ::close(holder);
}

}  // namespace
}  // namespace lumo
