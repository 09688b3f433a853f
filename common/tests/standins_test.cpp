// The test stand-ins answer real curl the way the catalog server and the device scripts would, so
// the tests that use them test the programs and not the stand-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalog_standin.h"
#include "device_standins.h"
#include "test_support.h"

namespace lumo::test {
namespace {

namespace fs = std::filesystem;

// Every call adds IPv4 only, silent output that still shows errors, and a 20-second cap, so a
// stuck server fails the test instead of hanging it. A later --max-time in args, as in the slow
// cases, takes the cap's place.
CommandOutput curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-4", "-sS", "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

class CatalogStandInTest : public ::testing::Test {
 protected:
  CatalogStandIn server;
  // Members are built in declaration order, so the server exists before env reads its settings.
  StandInEnvironment env{server};
};

TEST_F(CatalogStandInTest, ServesEveryRouteOverVerifiedHttps) {
  server.set_catalog(R"({"apps":[{"id":"a"}]})");
  server.set_api_apps(R"({"apps":[]})");
  server.set_package("lumo-file", "PK-bytes");
  const struct {
    std::string path;
    std::string body;
  } cases[] = {
      {"/catalog.json", R"({"apps":[{"id":"a"}]})"},
      {"/api/v1/apps", R"({"apps":[]})"},
      {"/downloads/lumo-file.zip", "PK-bytes"},
      {"/api/v1/apps/lumo-file/download", "PK-bytes"},
  };
  // Both download routes must give the same package bytes.
  for (const auto& c : cases) {
    const CommandOutput r = curl({server.https_url(c.path)});
    EXPECT_EQ(r.exit_code, 0) << c.path << ": " << r.err;
    EXPECT_EQ(r.out, c.body) << c.path;
  }
  // With -f, curl fails with code 22 on an error status, and no package named other.zip was set.
  EXPECT_EQ(curl({"-f", server.https_url("/downloads/other.zip")}).exit_code, 22);
  ASSERT_GE(server.requests().size(), 4u);
  // Each log line is the method, the path and the scheme, and the catalog is fetched first.
  EXPECT_EQ(server.requests()[0], "GET /catalog.json https");
}

TEST_F(CatalogStandInTest, CertificateIsCheckedAgainstTheTestAuthorityOnly) {
  server.set_catalog("{}");
  // -q skips the .curlrc and the bundle variable is left out, so curl has the system's
  // authorities only.
  const std::string pin =
      server.host() + ":" + std::to_string(server.https_port()) + ":" + server.address();
  const std::string url =
      "https://" + server.host() + ":" + std::to_string(server.https_port()) + "/catalog.json";
  const CommandOutput untrusted = run_command(
      {"env", "-u", "CURL_CA_BUNDLE", "curl", "-q", "-4", "-sS", "--resolve", pin, url});
  // Code 60 is curl's failure to verify the server certificate against the authorities it has.
  EXPECT_EQ(untrusted.exit_code, 60) << untrusted.err;
  const CommandOutput trusted = run_command(
      {"curl", "-q", "-4", "-sS", "--cacert", server.ca_file().string(), "--resolve", pin, url});
  EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
}

TEST_F(CatalogStandInTest, RedirectToPlainHttpIsFollowedOnlyWhenAllowed) {
  server.set_package("x", "plain");
  // The rule answers the HTTPS download with a redirect to the same server's plain HTTP port.
  server.set_rule("/downloads/lumo-file.zip",
                  R"({"redirect":")" + server.http_url("/downloads/x.zip") + R"("})");
  const CommandOutput followed = curl({"-L", server.https_url("/downloads/lumo-file.zip")});
  EXPECT_EQ(followed.exit_code, 0) << followed.err;
  EXPECT_EQ(followed.out, "plain");
  // The last logged request shows that the second hop went over plain HTTP.
  EXPECT_EQ(server.requests().back(), "GET /downloads/x.zip http");

  const CommandOutput refused =
      curl({"-L", "--proto-redir", "=https", server.https_url("/downloads/lumo-file.zip")});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(refused.out, "");
}

TEST_F(CatalogStandInTest, ErrorShortSlowAndSilentAnswers) {
  // The 5000-byte catalog makes a 100-byte answer plainly cut short.
  server.set_catalog(std::string(5000, 'x'));
  server.set_rule("/catalog.json", R"({"short":100})");
  EXPECT_EQ(curl({server.https_url("/catalog.json")}).exit_code, 18);  // partial body

  server.set_rule("/catalog.json", R"({"status":503,"body":"down"})");
  const CommandOutput error = curl({server.https_url("/catalog.json")});
  // Without -f, an error status still exits 0, and the body is printed.
  EXPECT_EQ(error.exit_code, 0);
  EXPECT_EQ(error.out, "down");

  server.set_rule("/catalog.json", R"({"slow":4})");
  // Whichever way the answer is held back, the 1-second limit ends curl with code 28, its timeout
  // code.
  EXPECT_EQ(curl({"--max-time", "1", server.https_url("/catalog.json")}).exit_code, 28);
  server.set_rule("/catalog.json", R"({"delay":4})");
  EXPECT_EQ(curl({"--max-time", "1", server.https_url("/catalog.json")}).exit_code, 28);

  server.set_rule("/catalog.json", R"({"close":true})");
  EXPECT_NE(curl({server.https_url("/catalog.json")}).exit_code, 0);

  server.clear_rules();
  // With no rules left, the full 5000 bytes come back.
  EXPECT_EQ(curl({server.https_url("/catalog.json")}).out.size(), 5000u);
}

TEST(CatalogStandInInstances, EachHasItsOwnAddress) {
  CatalogStandIn a;
  CatalogStandIn b;
  EXPECT_NE(a.address(), b.address());
  // The address must never fall in 127.0.x.x.
  EXPECT_NE(a.address().rfind("127.0.", 0), 0u);
}

TEST(DeviceStandIns, HotspotTogglesItsMarkerAndLaunchRecordsItsStart) {
  TempDir dir;
  const fs::path marker = dir / "run/lumo_hotspot/hostapd.conf";
  install_hotspot_standin(dir / "app", marker);
  install_launch_standin(dir / "app");
  const std::string hotspot = (dir / "app/hotspot.sh").string();
  // The first toggle creates the marker, the second removes it, and each call is recorded with its
  // argument.
  EXPECT_EQ(run_command({hotspot, "toggle"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(run_command({hotspot, "toggle"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(record_lines(dir / "app/hotspot.calls"),
            (std::vector<std::string>{"toggle", "toggle"}));

  EXPECT_TRUE(record_lines(dir / "app/launch.record").empty());
  EXPECT_EQ(run_command({(dir / "app/launch.sh").string()}).exit_code, 0);
  EXPECT_EQ(record_lines(dir / "app/launch.record"), std::vector<std::string>{"started "});
}

TEST(DeviceStandIns, NamedProcessIsReachedByItsNameOnly) {
  // The pid makes the name unique to this test process. The bystander's name begins with the
  // target's, so any match by prefix would kill it too.
  const std::string name = "lumoT" + std::to_string(::getpid());
  NamedProcess target(name);
  NamedProcess bystander(name + "b");
  EXPECT_EQ(run_command({"killall", "-9", name}).exit_code, 0);
  // 128 + 9 stands for an end by signal 9, the -9 sent by killall.
  EXPECT_EQ(target.wait_for_exit(std::chrono::seconds(10)), 128 + 9);
  EXPECT_TRUE(bystander.running());
}

}  // namespace
}  // namespace lumo::test
