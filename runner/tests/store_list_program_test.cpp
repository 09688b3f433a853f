// The store list of the real runner against the HTTPS catalog stand-in: from the server, from each
// cache file and from the installed apps, and the catalogs the portal pushes.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store_runner.h"
#include "test_support.h"

namespace lumo::store_test {
namespace {

const std::string kCatalogA =
    R"({"apps":[{"id":"lumo-wave","name":"Wave","version":"2.0"},{"id":"lumo-xxx"},)"
    R"({"id":" lumo-hub ","tagline":3,"summary":"S"}],"etag":"a"})";
const std::string kCatalogB = R"({"apps":[{"id":"lumo-cine","version":"1.0"}]})";

TEST_F(StoreProgramTest, StoreListFallsFromServerToEachCacheToInstalledApps) {
  start();
  fs::create_directories(apps / "lumo-wave");
  test::write_file(apps / "lumo-wave" / "version.json", R"({"version":"1.5"})");
  fs::create_directories(apps / "only-here");
  test::write_file(apps / "only-here" / "config.json", R"({"name":"Here","description":"D"})");

  // The server's first URL answers: listed in catalog order, cached byte for byte.
  server->set_api_apps(kCatalogA);
  server->set_catalog(kCatalogB);
  const json from_server = store_list();
  ASSERT_EQ(from_server.size(), 2u) << from_server.dump();
  EXPECT_EQ(from_server[0]["id"], "lumo-wave");
  EXPECT_EQ(from_server[0]["installed_version"], "1.5");
  EXPECT_EQ(from_server[0]["has_update"], true);
  EXPECT_EQ(from_server[1]["id"], "lumo-hub");
  EXPECT_EQ(from_server[1]["tagline"], "");
  EXPECT_EQ(from_server[1]["is_installed"], false);
  EXPECT_EQ(test::read_file(apps / "catalog.json"), kCatalogA);
  EXPECT_EQ(test::read_file(apps / "lumo-file" / "remote_catalog.json"), kCatalogA);

  // Answers that are no catalog, redirects included, lead to the second URL.
  for (const std::string& rule : std::vector<std::string>{
           R"({"status":500,"body":"oops"})", R"({"body":""})", R"({"body":"{\"apps\":{}}"})",
           R"({"short":5})", R"({"redirect":"https://)" + server->host() + R"(/catalog.json"})"}) {
    SCOPED_TRACE(rule);
    server->set_rule("/api/v1/apps", rule);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"lumo-cine"});
    EXPECT_EQ(test::read_file(apps / "catalog.json"), kCatalogB);
  }

  // An empty catalog is an answer: nothing listed, nothing else consulted.
  server->set_catalog(R"({"apps":[]})");
  EXPECT_EQ(store_list(), json::array());
  EXPECT_EQ(test::read_file(apps / "catalog.json"), R"({"apps":[]})");

  // The server fails: each cache file in turn, skipping those without a usable "apps" array.
  server->set_rule("/catalog.json", R"({"status":503})");
  test::write_file(apps / "catalog.json", kCatalogB);
  test::write_file(apps / "lumo-file" / "remote_catalog.json", kCatalogA);
  fs::create_directories(apps / "lumo-bazaar");
  test::write_file(apps / "lumo-bazaar" / "catalog.json", R"({"apps":[{"id":"from-bazaar"}]})");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"lumo-cine"});
  test::write_file(apps / "catalog.json", R"({"apps":[]})");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"lumo-wave", "lumo-hub"}));
  test::write_file(apps / "lumo-file" / "remote_catalog.json", "{broken");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"from-bazaar"});

  // No usable cache: the installed apps, sorted by id.
  fs::remove(apps / "lumo-bazaar" / "catalog.json");
  const json installed = store_list();
  ASSERT_EQ(installed.size(), 2u) << installed.dump();
  EXPECT_EQ(installed[0]["id"], "lumo-wave");
  EXPECT_EQ(installed[0]["version"], "1.5");
  EXPECT_EQ(installed[0]["badge"], "Đã cài");
  EXPECT_EQ(installed[0]["has_update"], false);
  EXPECT_EQ(installed[1]["id"], "only-here");
  EXPECT_EQ(installed[1]["name"], "Here");
  EXPECT_EQ(installed[1]["tagline"], "D");
  EXPECT_EQ(installed[1]["version"], "1.0.0");
  EXPECT_EQ(installed[1]["installed_version"], nullptr);
  EXPECT_EQ(installed[1]["badge_bg"], "#06B6D426");
  EXPECT_EQ(installed[1]["has_update"], true);

  // Nothing installed, no Apps folder at all: an empty list.
  fs::remove_all(apps);
  EXPECT_EQ(store_list(), json::array());
  EXPECT_FALSE(saw_plain_http());
}

TEST_F(StoreProgramTest, PushedCatalogs) {
  start();
  struct Case {
    std::string body;
    int status;
    std::string reply;
    bool stored;
  };
  const Case cases[] = {
      {kCatalogA, 200, R"({"count":3,"success":true})", true},
      {" [1,2,3] ", 200, R"({"count":0,"success":true})", true},
      {R"({"apps":"no"})", 200, R"({"count":0,"success":true})", true},
      {R"({"apps":[]})", 200, R"({"count":0,"success":true})", true},
      {"not json", 400, R"({"error":"Invalid JSON"})", false},
      {"", 400, R"({"error":"Invalid JSON"})", false},
      {R"({"apps":[]} trailing)", 400, R"({"error":"Invalid JSON"})", false},
      {"{\"apps\":[\"\xFF\"]}", 400, R"({"error":"Invalid JSON"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    test::write_file(apps / "catalog.json", "before");
    fs::create_directories(apps / "lumo-file");
    test::write_file(apps / "lumo-file" / "remote_catalog.json", "before");
    const test::CurlReply r = post("/api/v1/catalog-cache", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    const std::string expected = c.stored ? c.body : "before";
    EXPECT_EQ(test::read_file(apps / "catalog.json"), expected);
    EXPECT_EQ(test::read_file(apps / "lumo-file" / "remote_catalog.json"), expected);
  }
  // The pushed catalog is what the store lists when the server cannot be reached.
  server.reset();
  ASSERT_EQ(post("/api/v1/catalog-cache", kCatalogB).status, 200);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"lumo-cine"});
  // A missing Apps folder is made.
  fs::remove_all(apps);
  ASSERT_EQ(post("/api/v1/catalog-cache", kCatalogA).status, 200);
  EXPECT_EQ(test::read_file(apps / "catalog.json"), kCatalogA);
}

}  // namespace
}  // namespace lumo::store_test
