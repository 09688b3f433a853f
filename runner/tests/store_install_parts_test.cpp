// Store installs' pieces in the test program itself: the package URL list, the download commands,
// wget's redirects and the network line on copies of hosts/resolv.conf.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/package_download.h"
#include "install/store_install.h"
#include "startup/catalog_server.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Same host and address pair as the catalog tests, so the expected fixed URLs and pins read the
// same.
const CatalogServer kCatalogServer{"catalog.lumo.test", "127.8.9.10"};

// Traced ordering: the request URL comes first if it is https. Next come catalog.json downloadUrl
// values in file order for entries whose id matches exactly, untrimmed, skipping non-https, "#",
// empty and non-string values. The two fixed server URLs go last when a server is given. A URL
// already listed keeps its first position, so a request naming mirror2 or fixed2 moves it to the
// front without repeating it.
TEST(StoreInstall, CandidateUrls) {
  test::TempDir tmp;
  const fs::path apps = tmp / "Apps";
  fs::create_directories(apps);
  test::write_file(apps / "catalog.json", R"({"apps":[
      {"id":"lumo-wave","downloadUrl":"https://mirror.test/wave.zip"},
      {"id":" lumo-wave","downloadUrl":"https://trimmed-ids-do-not-match.test/w.zip"},
      {"id":"lumo-wave","downloadUrl":"http://plain.test/wave.zip"},
      {"id":"lumo-wave","downloadUrl":"#"},
      {"id":"lumo-wave","downloadUrl":""},
      {"id":"lumo-wave","downloadUrl":7},
      {"id":"lumo-wave","downloadUrl":"https://catalog.lumo.test/downloads/lumo-wave.zip"},
      {"id":"lumo-wave","downloadUrl":"https://mirror2.test/wave.zip"},
      {"id":"lumo-hub","downloadUrl":"https://mirror.test/hub.zip"}]})");
  const std::string fixed1 = "https://catalog.lumo.test/downloads/lumo-wave.zip";
  const std::string fixed2 = "https://catalog.lumo.test/api/v1/apps/lumo-wave/download";
  struct Case {
    std::optional<std::string> request_url;
    std::optional<CatalogServer> server;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt,
       kCatalogServer,
       {"https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip", fixed2}},
      {"#",
       kCatalogServer,
       {"https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip", fixed2}},
      {"https://mirror2.test/wave.zip",
       kCatalogServer,
       {"https://mirror2.test/wave.zip", "https://mirror.test/wave.zip", fixed1, fixed2}},
      {fixed2,
       kCatalogServer,
       {fixed2, "https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip"}},
      {"http://phone.test/wave.zip",
       kCatalogServer,
       {"https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip", fixed2}},
      {"ftp://x/wave.zip",
       std::nullopt,
       {"https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_url.value_or("(none)"));
    // With no server, the fixed URL already in the catalog stays, but the API download URL is not
    // added.
    EXPECT_EQ(install_candidates(apps, "lumo-wave", c.request_url, c.server), c.expected);
  }
  // Without a catalog.json only the two fixed URLs remain, built from the server host and the app
  // id.
  EXPECT_EQ(install_candidates(tmp / "no-apps", "x", std::nullopt, kCatalogServer),
            (std::vector<std::string>{"https://catalog.lumo.test/downloads/x.zip",
                                      "https://catalog.lumo.test/api/v1/apps/x/download"}));
}

// Both commands are checked as joined argument text, so each find() matches whole arguments in
// order.
TEST(StoreInstall, DownloadCommandsStayOnHttps) {
  const auto join = [](const std::vector<std::string>& argv) {
    std::string all;
    for (const auto& a : argv) all += a + " ";
    return all;
  };
  const std::string curl =
      join(curl_download_command(kCatalogServer, "https://x.test/a.zip", "/t/a.zip"));
  // No .curlrc can add tries or move the download: -q works only as the first argument.
  EXPECT_TRUE(curl.starts_with("curl -q ")) << curl;
  EXPECT_NE(curl.find("--proto =https --proto-redir =https "), std::string::npos) << curl;
  EXPECT_NE(curl.find(" --retry 0 "), std::string::npos) << curl;
  // With the default port no --connect-to is needed; with port 8443 it maps host:443 to
  // address:8443, so the host name and the pin stay the same.
  EXPECT_EQ(curl.find("--connect-to"), std::string::npos) << curl;
  CatalogServer moved = kCatalogServer;
  moved.port = 8443;
  EXPECT_NE(join(curl_download_command(moved, "https://x.test/a.zip", "/t/a.zip"))
                .find("--connect-to catalog.lumo.test:443:127.8.9.10:8443 "),
            std::string::npos);
  // Exact order traced: host pin, IPv4 only, silent, follow redirects (held to https by
  // --proto-redir), 10 s connect and 180 s total limits, output file, URL last.
  EXPECT_NE(curl.find("--resolve catalog.lumo.test:443:127.8.9.10 -4 -s -L --connect-timeout "
                      "10 --max-time 180 -o /t/a.zip https://x.test/a.zip "),
            std::string::npos)
      << curl;
  // Without a server there is nothing to pin, so --resolve is left out entirely.
  EXPECT_EQ(join(curl_download_command(std::nullopt, "https://x.test/a.zip", "/t/a.zip"))
                .find("--resolve"),
            std::string::npos);
  const std::string wget = join(wget_download_command("https://x.test/a.zip", "/t/a.zip"));
  // wget gets one try, a 15 s timeout and no automatic redirects; -S prints the server headers so
  // the caller can follow a redirect itself through wget_redirect_target.
  EXPECT_EQ(wget, "wget -q -S --tries=1 -T 15 --max-redirect=0 -O /t/a.zip https://x.test/a.zip ");
}

// Only the last status line counts, and it must be a 3xx with a Location header. An https target
// is kept as written once trimmed, with the scheme matched case-insensitively. "/path" joins the
// current URL's scheme, host and port, and "//host" gets "https:". http, other schemes, bare names
// like "x.zip", a missing Location or a non-redirect status give nullopt.
TEST(StoreInstall, WgetRedirectsAreFollowedOnlyToHttps) {
  const std::string from = "https://catalog.lumo.test:8443/api/v1/apps/x/download";
  struct Case {
    std::string response;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {"  HTTP/1.1 302 Found\n  Location: https://cdn.test/x.zip\n", "https://cdn.test/x.zip"},
      {"  HTTP/1.1 301 Moved\r\n  location:   HTTPS://cdn.test/x.zip \r\n",
       "HTTPS://cdn.test/x.zip"},
      {"  HTTP/1.1 307 Temporary\n  Location: /downloads/x.zip\n",
       "https://catalog.lumo.test:8443/downloads/x.zip"},
      {"  HTTP/1.1 302 Found\n  Location: //cdn.test/x.zip\n", "https://cdn.test/x.zip"},
      {"  HTTP/1.1 302 Found\n  Location: http://cdn.test/x.zip\n", std::nullopt},
      {"  HTTP/1.1 302 Found\n  Location: ftp://cdn.test/x.zip\n", std::nullopt},
      {"  HTTP/1.1 302 Found\n  Location: x.zip\n", std::nullopt},
      {"  HTTP/1.1 302 Found\n", std::nullopt},
      {"  HTTP/1.1 404 Not Found\n  Location: https://cdn.test/x.zip\n", std::nullopt},
      // Only the last answer counts.
      {"  HTTP/1.1 302 Found\n  Location: https://a.test/\n  HTTP/1.1 500 Oops\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_EQ(wget_redirect_target(c.response, from), c.next);
  }
  // A path redirect from a plain-http URL gives nullopt, so joining can never produce an http
  // target.
  EXPECT_EQ(wget_redirect_target("HTTP/1.1 302 Found\nLocation: /x\n", "http://plain.test/a"),
            std::nullopt);
}

// The environment variables point the setup at copies whose names hold a space and a quote, so
// quoting is exercised and real system files are not written.
TEST(StoreInstall, NetworkLineAddsOnceAndQuotesEverything) {
  test::TempDir tmp;
  const fs::path hosts = tmp / "hosts copy";
  const fs::path resolv = tmp / "resolv's.conf";
  const std::string original_hosts = "127.0.0.1 localhost\n";
  test::write_file(hosts, original_hosts);
  test::write_file(resolv, "nameserver 10.0.0.1\n");
  test::ScopedEnv hosts_env("LUMO_ETC_HOSTS", hosts.string());
  test::ScopedEnv resolv_env("LUMO_RESOLV_CONF", resolv.string());

  // Running twice leaves one pin line and one pair of nameservers, so each line is added only when
  // absent.
  for (int run = 0; run < 2; ++run) fix_network_config(kCatalogServer);
  EXPECT_EQ(test::read_file(hosts), original_hosts + "127.8.9.10 catalog.lumo.test\n");
  EXPECT_EQ(test::read_file(resolv),
            "nameserver 10.0.0.1\nnameserver 8.8.8.8\nnameserver 1.1.1.1\n");

  // Files that already name the server and 8.8.8.8 stay as they are; missing ones are made.
  test::write_file(hosts, "203.0.113.10 catalog.lumo.test\n");
  test::write_file(resolv, "nameserver 8.8.8.8\n");
  fix_network_config(kCatalogServer);
  EXPECT_EQ(test::read_file(hosts), "203.0.113.10 catalog.lumo.test\n");
  EXPECT_EQ(test::read_file(resolv), "nameserver 8.8.8.8\n");
  fs::remove(hosts);
  fs::remove(resolv);
  fix_network_config(kCatalogServer);
  EXPECT_EQ(test::read_file(hosts), "127.8.9.10 catalog.lumo.test\n");
  // Files that do not exist are created with the pin line and both nameserver lines.
  EXPECT_EQ(test::read_file(resolv), "nameserver 8.8.8.8\nnameserver 1.1.1.1\n");

  // Nothing outside the two named files is touched.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hosts copy", "resolv's.conf"}));

  // Every value is one quoted shell word.
  const std::string line = network_config_line(kCatalogServer, "/e/h$(x)", "/e/r`y`");
  EXPECT_NE(line.find("'/e/h$(x)'"), std::string::npos) << line;
  EXPECT_NE(line.find("'/e/r`y`'"), std::string::npos) << line;
  EXPECT_NE(line.find("grep -q 'catalog.lumo.test' '/e/h$(x)'"), std::string::npos) << line;
  EXPECT_NE(line.find("echo '127.8.9.10 catalog.lumo.test' >> '/e/h$(x)'"), std::string::npos);
}

}  // namespace
}  // namespace lumo
