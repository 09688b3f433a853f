#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "local_ip.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Real `ip -4 -o addr show` lines end with a backslash-continued tail on the same line.
const std::string kLoLine =
    "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever preferred_lft forever\n";

TEST(LocalIpFromIpOutput, PicksFirstUsableAddress) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {"loopback then real interface",
       kLoLine + "2: eth0    inet 10.0.0.7/8 brd 10.255.255.255 scope global eth0\\ valid_lft\n",
       "10.0.0.7"},
      {"no prefix length", "3: wlan0    inet 172.16.5.9\n", "172.16.5.9"},
      {"CRLF line ends", "3: wlan0    inet 192.168.1.23/24 brd 192.168.1.255\r\n", "192.168.1.23"},
      {"last line without line feed", kLoLine + "3: wlan0    inet 192.168.1.23/24", "192.168.1.23"},
      {"interface named lo with a real address is skipped",
       "5: lo    inet 10.1.1.1/8\n6: wlan0    inet 10.2.2.2/8\n", "10.2.2.2"},
      {"line holding 127.0.0.1 anywhere is skipped",
       "2: eth0    inet 10.0.0.1/8 peer 127.0.0.1\n3: wlan0    inet 10.0.0.2/8\n", "10.0.0.2"},
      {"first inet of a line wins", "2: x    inet 10.0.0.3/8 inet 10.0.0.4/8\n", "10.0.0.3"},
      {"blank address after inet is skipped", "2: a    inet   /24\n3: b    inet \t10.9.9.9 /24\n",
       "10.9.9.9"},
      {"no check that it is an address", "2: a    inet garbage/1\n", "garbage"},
      {"inet6 only", "2: eth0    inet6 fe80::1/64 scope link\n", std::nullopt},
      {"loopback only", kLoLine, std::nullopt},
      {"empty", "", std::nullopt},
      {"invalid bytes are replaced", "2: w\xFF    inet 10.3.3.3/8\n", "10.3.3.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_ip_from_ip_output(c.output), c.address) << c.name;
}

TEST(LocalIpFromSocket, RefusesWhatCannotGiveALanAddress) {
  EXPECT_EQ(local_ip_from_socket("not-an-address", 80), std::nullopt);   // never looked up
  EXPECT_EQ(local_ip_from_socket("255.255.255.255", 80), std::nullopt);  // connect refused
  EXPECT_EQ(local_ip_from_socket("127.0.0.1", 80), std::nullopt);        // reads 127.0.0.1
}

// A fake `ip` tool that notes its arguments and prints the given output.
class DetectLocalIp : public ::testing::Test {
 protected:
  // These defaults leave only the `ip` tool and the marker to decide, unless a test sets
  // probe_address again.
  void SetUp() override {
    probe_.probe_address = "255.255.255.255";  // the socket probe always fails
    probe_.hotspot_marker = (dir_ / "hotspot" / "hostapd.conf").string();
  }

  void install_fake_ip(const std::string& output) {
    test::write_file(dir_ / "ip.out", output);
    const fs::path script = dir_ / "ip";
    // The script exits 3 and writes to stderr, so a test that still gets an address shows that
    // neither stops its stdout being used; ip.args is written first, so its presence proves the
    // tool ran.
    test::write_file(script, "#!/bin/sh\necho \"$@\" > '" + (dir_ / "ip.args").string() +
                                 "'\ncat '" + (dir_ / "ip.out").string() +
                                 "'\necho noise >&2\nexit 3\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // The first element is the program to run and the rest are its arguments, which the script
    // echoes back into ip.args.
    probe_.ip_command = {script.string(), "-4", "-o", "addr", "show"};
  }

  test::TempDir dir_;
  LocalIpProbe probe_;
};

TEST_F(DetectLocalIp, FallsBackToIpOutputWhateverItsExitStatus) {
  install_fake_ip(kLoLine + "2: eth0    inet 10.0.0.7/8 brd 10.255.255.255 scope global eth0\n");
  // Failing probes, and a probe whose local address reads 127.0.0.1, all pass on to `ip`.
  for (const char* address : {"255.255.255.255", "127.0.0.1", "not-an-address"}) {
    probe_.probe_address = address;
    // Removing the old ip.args makes the check below prove that this round's call ran the tool.
    fs::remove(dir_ / "ip.args");
    EXPECT_EQ(detect_local_ip(probe_), "10.0.0.7") << address;
    EXPECT_EQ(test::read_file(dir_ / "ip.args"), "-4 -o addr show\n") << address;
  }
}

TEST_F(DetectLocalIp, HotspotMarkerThenLoopback) {
  struct Case {
    const char* name;
    bool with_ip_tool;
    const char* marker;  // nullptr: none, "file" or "folder"
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"ip prints nothing usable, marker file", true, "file", "192.168.43.1"},
      {"ip prints nothing usable, no marker", true, nullptr, "127.0.0.1"},
      {"ip missing, marker file", false, "file", "192.168.43.1"},
      {"ip missing, marker folder", false, "folder", "192.168.43.1"},
      {"ip missing, no marker", false, nullptr, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    // Clearing the marker folder keeps one case's marker from deciding the next case.
    fs::remove_all(dir_ / "hotspot");
    if (c.with_ip_tool) {
      install_fake_ip(kLoLine);
    } else {
      // Nothing exists at this path, so running the tool fails and detection must go on to the
      // marker.
      probe_.ip_command = {(dir_ / "no-such-ip").string(), "-4", "-o", "addr", "show"};
    }
    if (c.marker != nullptr) {
      fs::create_directories(dir_ / "hotspot");
      if (std::string(c.marker) == "file") {
        test::write_file(probe_.hotspot_marker, "interface=wlan0\n");
      } else {
        fs::create_directories(probe_.hotspot_marker);
      }
    }
    EXPECT_EQ(detect_local_ip(probe_), c.expected) << c.name;
  }
}

TEST_F(DetectLocalIp, DefaultMarkerComesFromDevicePaths) {
  probe_.ip_command = {(dir_ / "no-such-ip").string()};
  // With hotspot_marker empty, the path named by LUMO_HOTSPOT_MARKER is checked instead.
  probe_.hotspot_marker.clear();
  const fs::path marker = dir_ / "marker";
  test::ScopedEnv env("LUMO_HOTSPOT_MARKER", marker.string());
  EXPECT_EQ(detect_local_ip(probe_), "127.0.0.1");
  // An empty file is enough: only the marker's existence matters, not its content.
  test::write_file(marker, "");
  EXPECT_EQ(detect_local_ip(probe_), "192.168.43.1");
}

TEST_F(DetectLocalIp, WorkingRouteWinsWithoutRunningIp) {
  const auto routed = local_ip_from_socket("8.8.8.8", 80);
  // The expected value is whatever the real route reads, so the test cannot run without one.
  if (!routed) GTEST_SKIP() << "no route to 8.8.8.8 on this machine";
  install_fake_ip("2: eth0    inet 10.0.0.7/8\n");
  probe_.probe_address = "8.8.8.8";
  EXPECT_EQ(detect_local_ip(probe_), *routed);
  // No ip.args file means the fake tool was never started once the socket probe succeeded.
  EXPECT_FALSE(fs::exists(dir_ / "ip.args"));
}

}  // namespace
}  // namespace lumo
