// The store's pieces in the test program itself: how catalog entries are read, the version rule,
// app cards against a fixture Apps folder, the built-in icons, which catalog answers are taken,
// the package URL list, wget's redirects and the network line on copies of hosts/resolv.conf.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "install/package_download.h"
#include "install/store_install.h"
#include "store/app_icons.h"
#include "store/catalog_entry.h"
#include "store/catalog_fetch.h"
#include "store/store_list.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const CatalogServer kServer{"catalog.lumo.test", "127.8.9.10"};

TEST(CatalogEntry, StoreListReadingRules) {
  struct Case {
    const char* entry;
    const char* expected;  // the fields as JSON, or "null" for a dropped entry
  };
  const Case cases[] = {
      // Defaults for everything but the id.
      {R"({"id":"lumo-hub"})",
       R"({"id":"lumo-hub","name":"lumo-hub","tagline":"","badge":"Kho App","color":"#06B6D4",
           "version":"","icon_url":"","download_url":"","size":""})"},
      // Every key as a string.
      {R"({"id":" lumo-wave\t","name":"Wave","tagline":"T","badge":"Mới","accentColor":"#112233",
           "version":"v2","iconUrl":"https://i/x.png","downloadUrl":"https://d/x.zip","size":"3 MB"})",
       R"({"id":"lumo-wave","name":"Wave","tagline":"T","badge":"Mới","color":"#112233",
           "version":"v2","icon_url":"https://i/x.png","download_url":"https://d/x.zip",
           "size":"3 MB"})"},
      // The first present key of a group decides, even when its value is not a string.
      {R"({"id":"a","tagline":5,"summary":"S","description":"D"})",
       R"({"id":"a","name":"a","tagline":"","badge":"Kho App","color":"#06B6D4","version":"",
           "icon_url":"","download_url":"","size":""})"},
      {R"({"id":"a","summary":"S","description":"D","accent_color":"#abc","themecolor":"#def",
           "icon":"i.svg"})",
       R"({"id":"a","name":"a","tagline":"S","badge":"Kho App","color":"#abc","version":"",
           "icon_url":"i.svg","download_url":"","size":""})"},
      {R"({"id":"a","description":"D","accentColor":null,"themecolor":"#def","iconUrl":1,
           "icon":"i.svg"})",
       R"({"id":"a","name":"a","tagline":"D","badge":"Kho App","color":"#06B6D4","version":"",
           "icon_url":"","download_url":"","size":""})"},
      // Wrong types count as absent.
      {R"({"id":"a","name":7,"badge":false,"version":1.5,"downloadUrl":[],"size":1024})",
       R"({"id":"a","name":"a","tagline":"","badge":"Kho App","color":"#06B6D4","version":"",
           "icon_url":"","download_url":"","size":""})"},
      // Dropped entries.
      {R"({"id":"lumo-xxx"})", "null"},
      {R"({"id":"   "})", "null"},
      {R"({"id":""})", "null"},
      {R"({"id":42})", "null"},
      {R"({"name":"no id"})", "null"},
      {R"("lumo-hub")", "null"},
      {R"(["lumo-hub"])", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto fields = read_store_entry(json::parse(c.entry));
    json got = nullptr;
    if (fields) {
      got = {{"id", fields->id},
             {"name", fields->name},
             {"tagline", fields->tagline},
             {"badge", fields->badge},
             {"color", fields->color},
             {"version", fields->version},
             {"icon_url", fields->icon_url},
             {"download_url", fields->download_url},
             {"size", fields->size}};
    }
    EXPECT_EQ(got, json::parse(c.expected));
  }
}

TEST(CatalogEntry, VersionListsAndOrder) {
  using Parts = std::vector<std::uint32_t>;
  const std::pair<const char*, Parts> parsed[] = {
      {"", {0}},
      {"   ", {0}},
      {"1.2.3", {1, 2, 3}},
      {" vv1.10 ", {1, 10}},
      {"V1.2", {0, 2}},
      {"1.2beta.x.3rc", {1, 2, 0, 3}},
      {"1..2", {1, 0, 2}},
      {"4294967295.4294967296", {4294967295u, 0}},
      {"1.99999999999999999999", {1, 0}},
      {"2.", {2, 0}},
  };
  for (const auto& [text, parts] : parsed) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_app_version(text), parts);
  }
  const auto order = [](const char* a, const char* b) {
    return compare_app_versions(parse_app_version(a), parse_app_version(b));
  };
  EXPECT_EQ(order("v1.2.0", "1.2"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.10", "1.2.9"), std::strong_ordering::greater);
  EXPECT_EQ(order("1.2.0.1", "1.2"), std::strong_ordering::greater);
  EXPECT_EQ(order("0.9", "1"), std::strong_ordering::less);
  EXPECT_EQ(order("", "0.0"), std::strong_ordering::equal);
}

TEST(StoreCards, InstallStateAndUpdates) {
  test::TempDir tmp;
  const fs::path apps = tmp / "Apps";
  const auto put = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((apps / rel).parent_path());
    test::write_file(apps / rel, text);
  };
  put("at-12/version.json", R"({"version":"1.2"})");
  put("at-129/config.json", R"({"version":"1.2.9"})");
  put("no-version/launch.sh", "");
  put("no-marker/package.json", R"({"version":"0.1"})");
  put("lumo-file/launch.sh", "");
  put("secret/version.json", R"({"version":"0.0.1"})");

  struct Case {
    std::string id, catalog_version;
    bool installed;
    json installed_version;
    bool has_update;
  };
  const Case cases[] = {
      {"at-12", "v1.2.0", true, "1.2", false},
      {"at-12", "1.2.1", true, "1.2", true},
      {"at-129", "1.10", true, "1.2.9", true},
      {"at-129", "", true, "1.2.9", false},
      {"no-version", "0.0.1", true, nullptr, true},
      {"no-version", "", true, nullptr, false},
      {"no-marker", "9", false, nullptr, false},
      {"missing", "1.0", false, nullptr, false},
      {"lumo-file", "1.2.2", true, "1.2.2", false},
      {"lumo-file", "1.3", true, "1.2.2", true},
      // Ids that are not one plain name are never looked up on the card.
      {"../Apps/secret", "1.0", false, nullptr, false},
      {"at-12/..", "9.0", false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.catalog_version);
    StoreEntryFields fields;
    fields.id = c.id;
    fields.version = c.catalog_version;
    const json card = store_app_entry(apps, fields, app_icon_svg(c.id));
    EXPECT_EQ(card["is_installed"], c.installed);
    EXPECT_EQ(card["installed_version"], c.installed_version);
    EXPECT_EQ(card["has_update"], c.has_update);
  }
}

TEST(StoreCards, RecordKeysAndColours) {
  StoreEntryFields fields;
  fields.id = "lumo-cine";
  fields.name = "Cine";
  fields.tagline = "Phim";
  fields.badge = "Mới";
  fields.color = "#A1B2C3";
  fields.version = "2.0";
  fields.icon_url = "https://x/i.png";
  fields.download_url = "https://x/c.zip";
  fields.size = "12 MB";
  const json card = store_app_entry("/nonexistent-apps", fields, "<svg/>");
  EXPECT_EQ(card.dump(),
            R"({"accent_color":"#A1B2C3","badge":"Mới","badge_bg":"#A1B2C326",)"
            R"("badge_color":"#A1B2C3","downloadUrl":"https://x/c.zip","has_update":false,)"
            R"("iconUrl":"https://x/i.png","icon_svg":"<svg/>","id":"lumo-cine",)"
            R"("installed_version":null,"is_installed":false,"name":"Cine","size":"12 MB",)"
            R"("tagline":"Phim","version":"2.0"})");
}

TEST(StoreCards, BuiltInIcons) {
  const char* ids[] = {"lumo-hub",  "lumo-reel", "lumo-wave",  "lumo-cine",   "lumo-page",
                       "lumo-mind", "lumo-file", "lumo-tuner", "lumo-arcade", "lumo-cast"};
  std::vector<std::string_view> seen;
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    const std::string_view svg = app_icon_svg(id);
    EXPECT_TRUE(svg.starts_with("<svg ")) << svg;
    EXPECT_TRUE(svg.ends_with("</svg>"));
    for (const char* attribute : {"width=\"22\"", "height=\"22\"", "viewBox=\"0 0 24 24\"",
                                  "stroke=\"currentColor\"", "stroke-width=\"2\""})
      EXPECT_NE(svg.find(attribute), std::string_view::npos) << attribute;
    const bool reel = std::string_view(id) == "lumo-reel";
    EXPECT_NE(svg.find(reel ? "fill=\"currentColor\"" : "fill=\"none\""), std::string_view::npos);
    for (const std::string_view other : seen) EXPECT_NE(svg, other);
    seen.push_back(svg);
  }
  const std::string_view layers = app_icon_svg("someone-else");
  for (const std::string_view other : seen) EXPECT_NE(layers, other);
  EXPECT_EQ(app_icon_svg("LUMO-HUB"), layers);
  EXPECT_EQ(app_icon_svg(""), layers);
}

TEST(CatalogAnswers, WhichAnswersAreTaken) {
  struct Case {
    std::string answer;
    std::optional<std::size_t> apps;
  };
  const Case cases[] = {
      {R"({"apps":[{"id":"a"},{"id":"b"}]})", 2},
      {"{\"apps\":[]}\n\t ", 0},
      {R"( {"apps":[1],"other":true})", 1},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"apps":{}})", std::nullopt},
      {R"({"apps":null})", std::nullopt},
      {R"({"items":[]})", std::nullopt},
      {R"([{"apps":[]}])", std::nullopt},
      {R"({"apps":[]} {"apps":[]})", std::nullopt},
      {R"({"apps":[]}x)", std::nullopt},
      {"<html>502 Bad Gateway</html>", std::nullopt},
      {"{\"apps\":[\"\xFF\"]}", std::nullopt},
      {std::string("{\"apps\":[]}\0", 12), std::nullopt},
      {std::string("{\"apps\":[]}\0garbage", 19), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto apps = accepted_catalog_apps(c.answer);
    ASSERT_EQ(apps.has_value(), c.apps.has_value());
    if (apps) {
      EXPECT_EQ(apps->size(), *c.apps);
    }
  }
}

TEST(CatalogAnswers, CachesAreReplacedWholeByteForByte) {
  test::TempDir tmp;
  const fs::path apps = tmp / "deep" / "Apps";
  const std::string text = "{\"apps\":[{\"id\":\"a\"}]}  \r\n";
  write_catalog_caches(apps, text);
  EXPECT_EQ(test::read_file(apps / "catalog.json"), text);
  EXPECT_EQ(test::read_file(apps / "lumo-file" / "remote_catalog.json"), text);
  write_catalog_caches(apps, "[]");
  EXPECT_EQ(test::read_file(apps / "catalog.json"), "[]");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(apps)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"catalog.json", "lumo-file"}));  // no leftovers
}

TEST(CatalogAnswers, FetchCommandPinsTheHostAndRefusesRedirects) {
  const auto argv = catalog_fetch_command(kServer, "https://catalog.lumo.test/api/v1/apps");
  const std::string line = [&] {
    std::string all;
    for (const auto& a : argv) all += a + " ";
    return all;
  }();
  EXPECT_EQ(argv.front(), "curl");
  EXPECT_EQ(argv.back(), "https://catalog.lumo.test/api/v1/apps");
  EXPECT_NE(line.find("--resolve catalog.lumo.test:443:127.8.9.10 "), std::string::npos);
  EXPECT_NE(line.find("--connect-timeout 2 -m 4 "), std::string::npos);
  EXPECT_NE(line.find("--proto =https "), std::string::npos);
  EXPECT_EQ(line.find("-L"), std::string::npos);
  EXPECT_EQ(line.find("-k"), std::string::npos);
}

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
       kServer,
       {"https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip", fixed2}},
      {"#",
       kServer,
       {"https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip", fixed2}},
      {"https://mirror2.test/wave.zip",
       kServer,
       {"https://mirror2.test/wave.zip", "https://mirror.test/wave.zip", fixed1, fixed2}},
      {fixed2,
       kServer,
       {fixed2, "https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip"}},
      {"http://phone.test/wave.zip",
       kServer,
       {"https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip", fixed2}},
      {"ftp://x/wave.zip",
       std::nullopt,
       {"https://mirror.test/wave.zip", fixed1, "https://mirror2.test/wave.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_url.value_or("(none)"));
    EXPECT_EQ(install_candidates(apps, "lumo-wave", c.request_url, c.server), c.expected);
  }
  EXPECT_EQ(install_candidates(tmp / "no-apps", "x", std::nullopt, kServer),
            (std::vector<std::string>{"https://catalog.lumo.test/downloads/x.zip",
                                      "https://catalog.lumo.test/api/v1/apps/x/download"}));
}

TEST(StoreInstall, DownloadCommandsStayOnHttps) {
  const auto join = [](const std::vector<std::string>& argv) {
    std::string all;
    for (const auto& a : argv) all += a + " ";
    return all;
  };
  const std::string curl = join(curl_download_command(kServer, "https://x.test/a.zip", "/t/a.zip"));
  EXPECT_NE(curl.find("--proto =https --proto-redir =https "), std::string::npos) << curl;
  EXPECT_NE(curl.find("--resolve catalog.lumo.test:443:127.8.9.10 -4 -s -L --connect-timeout "
                      "10 --max-time 180 -o /t/a.zip https://x.test/a.zip "),
            std::string::npos)
      << curl;
  EXPECT_EQ(join(curl_download_command(std::nullopt, "https://x.test/a.zip", "/t/a.zip"))
                .find("--resolve"),
            std::string::npos);
  const std::string wget = join(wget_download_command("https://x.test/a.zip", "/t/a.zip"));
  EXPECT_EQ(wget, "wget -q -S -T 15 --max-redirect=0 -O /t/a.zip https://x.test/a.zip ");
}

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
  EXPECT_EQ(wget_redirect_target("HTTP/1.1 302 Found\nLocation: /x\n", "http://plain.test/a"),
            std::nullopt);
}

TEST(StoreInstall, NetworkLineAddsOnceAndQuotesEverything) {
  test::TempDir tmp;
  const fs::path hosts = tmp / "hosts copy";
  const fs::path resolv = tmp / "resolv's.conf";
  const std::string original_hosts = "127.0.0.1 localhost\n";
  test::write_file(hosts, original_hosts);
  test::write_file(resolv, "nameserver 10.0.0.1\n");
  test::ScopedEnv hosts_env("LUMO_ETC_HOSTS", hosts.string());
  test::ScopedEnv resolv_env("LUMO_RESOLV_CONF", resolv.string());

  for (int run = 0; run < 2; ++run) fix_network_config(kServer);
  EXPECT_EQ(test::read_file(hosts), original_hosts + "127.8.9.10 catalog.lumo.test\n");
  EXPECT_EQ(test::read_file(resolv),
            "nameserver 10.0.0.1\nnameserver 8.8.8.8\nnameserver 1.1.1.1\n");

  // Files that already name the server and 8.8.8.8 stay as they are; missing ones are made.
  test::write_file(hosts, "203.0.113.10 catalog.lumo.test\n");
  test::write_file(resolv, "nameserver 8.8.8.8\n");
  fix_network_config(kServer);
  EXPECT_EQ(test::read_file(hosts), "203.0.113.10 catalog.lumo.test\n");
  EXPECT_EQ(test::read_file(resolv), "nameserver 8.8.8.8\n");
  fs::remove(hosts);
  fs::remove(resolv);
  fix_network_config(kServer);
  EXPECT_EQ(test::read_file(hosts), "127.8.9.10 catalog.lumo.test\n");
  EXPECT_EQ(test::read_file(resolv), "nameserver 8.8.8.8\nnameserver 1.1.1.1\n");

  // Nothing outside the two named files is touched.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hosts copy", "resolv's.conf"}));

  // Every value is one quoted shell word.
  const std::string line = network_config_line(kServer, "/e/h$(x)", "/e/r`y`");
  EXPECT_NE(line.find("'/e/h$(x)'"), std::string::npos) << line;
  EXPECT_NE(line.find("'/e/r`y`'"), std::string::npos) << line;
  EXPECT_NE(line.find("grep -q 'catalog.lumo.test' '/e/h$(x)'"), std::string::npos) << line;
  EXPECT_NE(line.find("echo '127.8.9.10 catalog.lumo.test' >> '/e/h$(x)'"), std::string::npos);
}

}  // namespace
}  // namespace lumo
