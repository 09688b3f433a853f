// The app store of the real runner against the HTTPS catalog stand-in, with the real curl and wget:
// the store list from the server, from each cache file and from the installed apps; catalogs the
// portal pushes; store installs end to end, their size rule, refused plain-HTTP redirects and the
// wget fallback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "catalog_standin.h"
#include "package_fixtures.h"
#include "runner_process.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kCatalogA =
    R"({"apps":[{"id":"lumo-wave","name":"Wave","version":"2.0"},{"id":"lumo-xxx"},)"
    R"({"id":" lumo-hub ","tagline":3,"summary":"S"}],"etag":"a"})";
const std::string kCatalogB = R"({"apps":[{"id":"lumo-cine","version":"1.0"}]})";
const std::string kMissingAppId = R"({"error":"Missing appId"})";
const std::string kStarted = R"({"message":"Installation started","success":true})";

// ZIP bytes of exactly `size` bytes: one stored entry padded to fit.
std::string zip_of_size(const fs::path& work, const std::string& entry, std::size_t size) {
  // Builds a ZIP whose empty entry shows the fixed overhead, then rebuilds it with the entry
  // padded by the difference, so the bytes that come back are exactly `size` long. For example, a
  // 120-byte probe and a size of 10000 give 9880 bytes of 'x'. `size` must be at least the
  // overhead, or the subtraction wraps around.
  const fs::path probe = work / "probe.zip";
  test::make_zip(probe, {{entry, ""}});
  const std::size_t overhead = fs::file_size(probe);
  test::make_zip(probe, {{entry, std::string(size - overhead, 'x')}});
  return test::read_file(probe);
}

// A search path holding only `tools` (links to the machine's), so a test decides which download
// tools the runner finds.
fs::path tool_folder(const fs::path& folder, const std::vector<std::string>& tools) {
  fs::create_directories(folder);
  for (const std::string& tool : tools) {
    // `command -v` is run through the shell so the link points at the tool the machine itself
    // would run; only the first output line is used as the target.
    const auto found = test::run_command({"/bin/sh", "-c", "command -v " + tool});
    if (found.exit_code != 0) throw std::runtime_error("no " + tool + " on this machine");
    // Linking fails if the name already exists, so each folder is filled only once per test.
    fs::create_symlink(found.out.substr(0, found.out.find('\n')), folder / tool);
  }
  return folder;
}

// `world` holds the SDCARD tree and the tool folders. `scratch` is the runner's working folder,
// where its hosts and resolv.conf files and any temporary package copies appear. `server` lives
// until a test resets it to make the catalog unreachable, and `runner` stays empty until `start`
// runs.
class StoreProgramTest : public ::testing::Test {
 protected:
  test::TempDir world;
  test::TempDir scratch;
  fs::path root = world / "SDCARD";
  fs::path apps = root / "Apps";
  std::unique_ptr<test::CatalogStandIn> server = std::make_unique<test::CatalogStandIn>();
  std::unique_ptr<test::RunnerProcess> runner;

  // Without wget unless `env` sets PATH: wget has no way to pin the stand-in's name, and no test
  // may ask a name server for it.
  void start(std::vector<std::string> env = {}) {
    fs::create_directories(apps);
    // The test's own entries are copied aside before `env` grows, so they can be appended after
    // the server and PATH entries.
    const std::vector<std::string> own = env;
    for (const std::string& kv : server->env()) env.push_back(kv);
    env.push_back("PATH=" +
                  tool_folder(world / "curl-bin", {"curl", "unzip", "chmod", "grep"}).string());
    // Entries given by the test come last and win.
    env.insert(env.end(), own.begin(), own.end());
    runner = test::RunnerProcess::start(scratch.path(), root, env);
    // A failed start stops the calling test here, with the runner's stderr in the message.
    ASSERT_TRUE(runner && runner->child().running()) << runner->child().stderr_text();
  }

  // The body is parsed without throwing, so a non-JSON reply yields a discarded value that fails
  // the caller's comparisons instead of aborting the test.
  json store_list() {
    const test::CurlReply r =
        test::curl_request("GET", runner->url("/api/v1/apps"), scratch.path());
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("application/json; charset=utf-8"), std::string::npos);
    return json::parse(r.body, nullptr, false);
  }

  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    // A card without an id shows up as "?", so the comparison fails visibly instead of dropping
    // the card.
    for (const json& card : store_list()) ids.push_back(card.value("id", "?"));
    return ids;
  }

  test::CurlReply post(const std::string& path, const std::string& body) {
    return test::curl_send_body("POST", runner->url(path), body, scratch.path());
  }

  json install_status() {
    // Parsed without throwing, as in `store_list`.
    return json::parse(
        test::curl_request("GET", runner->url("/api/v1/install-status"), scratch.path()).body,
        nullptr, false);
  }

  // Starts an install and waits for its last status row.
  json install(const json& request) {
    const test::CurlReply r = post("/api/v1/install", request.dump());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kStarted);
    // Polls every 50 ms, sleeping before the first read, for at most 120 seconds. Only "completed"
    // and "error" end the wait. Any other state at the deadline is reported as a failure and
    // returned as it stands.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    json status;
    do {
      std::this_thread::sleep_for(50ms);
      status = install_status();
      const std::string state = status.value("status", "");
      if (state == "completed" || state == "error") return status;
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "install did not end: " << status.dump();
    return status;
  }

  bool saw_plain_http() {
    // Each request line ends with the scheme it arrived on, so a " http" suffix means a request
    // reached the plain-HTTP side.
    for (const std::string& line : server->requests())
      if (line.ends_with(" http")) return true;
    return false;
  }
};

TEST_F(StoreProgramTest, StoreListFallsFromServerToEachCacheToInstalledApps) {
  start();
  // lumo-wave is installed at 1.5, below the catalog's 2.0, so its server card has an update.
  // only-here exists only on the card and is absent from every catalog.
  fs::create_directories(apps / "lumo-wave");
  test::write_file(apps / "lumo-wave" / "version.json", R"({"version":"1.5"})");
  fs::create_directories(apps / "only-here");
  test::write_file(apps / "only-here" / "config.json", R"({"name":"Here","description":"D"})");

  // The server's first URL answers: listed in catalog order, cached byte for byte.
  server->set_api_apps(kCatalogA);
  // /catalog.json is the second URL; it serves catalog B and is consulted only when /api/v1/apps
  // gives no catalog.
  server->set_catalog(kCatalogB);
  const json from_server = store_list();
  // Catalog A has three entries, but two cards are expected: lumo-xxx is not listed, " lumo-hub "
  // is trimmed, and its numeric tagline becomes an empty string.
  ASSERT_EQ(from_server.size(), 2u) << from_server.dump();
  EXPECT_EQ(from_server[0]["id"], "lumo-wave");
  EXPECT_EQ(from_server[0]["installed_version"], "1.5");
  EXPECT_EQ(from_server[0]["has_update"], true);
  EXPECT_EQ(from_server[1]["id"], "lumo-hub");
  EXPECT_EQ(from_server[1]["tagline"], "");
  EXPECT_EQ(from_server[1]["is_installed"], false);
  EXPECT_EQ(test::read_file(apps / "catalog.json"), kCatalogA);
  // Both cache files receive the same bytes, including the "etag" field, which no card shows.
  EXPECT_EQ(test::read_file(apps / "lumo-file" / "remote_catalog.json"), kCatalogA);

  // Answers that are no catalog, redirects included, lead to the second URL.
  for (const std::string& rule : std::vector<std::string>{
           R"({"status":500,"body":"oops"})", R"({"body":""})", R"({"body":"{\"apps\":{}}"})",
           R"({"short":5})", R"({"redirect":"https://)" + server->host() + R"(/catalog.json"})"}) {
    SCOPED_TRACE(rule);
    // Each rule replaces the previous one on the same path. The last rule, the redirect, stays in
    // place after the loop, so later answers come from /catalog.json.
    server->set_rule("/api/v1/apps", rule);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"lumo-cine"});
    EXPECT_EQ(test::read_file(apps / "catalog.json"), kCatalogB);
  }

  // An empty catalog is an answer: nothing listed, nothing else consulted.
  server->set_catalog(R"({"apps":[]})");
  // An empty "apps" array from the server is accepted and cached. The installed lumo-wave and
  // only-here are not listed, unlike the installed-apps fallback further down.
  EXPECT_EQ(store_list(), json::array());
  EXPECT_EQ(test::read_file(apps / "catalog.json"), R"({"apps":[]})");

  // The server fails: each cache file in turn, skipping those without a usable "apps" array.
  server->set_rule("/catalog.json", R"({"status":503})");
  test::write_file(apps / "catalog.json", kCatalogB);
  test::write_file(apps / "lumo-file" / "remote_catalog.json", kCatalogA);
  fs::create_directories(apps / "lumo-bazaar");
  test::write_file(apps / "lumo-bazaar" / "catalog.json", R"({"apps":[{"id":"from-bazaar"}]})");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"lumo-cine"});
  // An empty array in a cache file counts as unusable, so the list falls to the next file, which
  // holds catalog A with the same filtering as the server's answer.
  test::write_file(apps / "catalog.json", R"({"apps":[]})");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"lumo-wave", "lumo-hub"}));
  // Unparseable JSON is also skipped, leaving the bazaar file.
  test::write_file(apps / "lumo-file" / "remote_catalog.json", "{broken");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"from-bazaar"});

  // No usable cache: the installed apps, sorted by id.
  fs::remove(apps / "lumo-bazaar" / "catalog.json");
  const json installed = store_list();
  ASSERT_EQ(installed.size(), 2u) << installed.dump();
  EXPECT_EQ(installed[0]["id"], "lumo-wave");
  // In this fallback, the version read from version.json becomes the card's "version", and the
  // card has no update.
  EXPECT_EQ(installed[0]["version"], "1.5");
  EXPECT_EQ(installed[0]["badge"], "Đã cài");
  EXPECT_EQ(installed[0]["has_update"], false);
  EXPECT_EQ(installed[1]["id"], "only-here");
  EXPECT_EQ(installed[1]["name"], "Here");
  EXPECT_EQ(installed[1]["tagline"], "D");
  // With no version.json, the card takes the default version "1.0.0" and a null installed version,
  // yet still reports an update.
  EXPECT_EQ(installed[1]["version"], "1.0.0");
  EXPECT_EQ(installed[1]["installed_version"], nullptr);
  EXPECT_EQ(installed[1]["badge_bg"], "#06B6D426");
  EXPECT_EQ(installed[1]["has_update"], true);

  // Nothing installed, no Apps folder at all: an empty list.
  fs::remove_all(apps);
  EXPECT_EQ(store_list(), json::array());
  // Checks the whole test: no catalog request went over plain HTTP.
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
  // A body that parses as a single JSON value is stored verbatim, even when it is not a catalog.
  // "count" is the length of its "apps" array, or 0 when there is none. Trailing text, an empty
  // body and invalid UTF-8 are refused, and both files are left as they were.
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
    // The folder is made so the second cache file can be seeded before the first push.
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
  // The push recreates Apps and writes the cache into it.
  ASSERT_EQ(post("/api/v1/catalog-cache", kCatalogA).status, 200);
  EXPECT_EQ(test::read_file(apps / "catalog.json"), kCatalogA);
}

TEST_F(StoreProgramTest, StoreInstallsAndTheirSizeRule) {
  start();
  struct Case {
    std::string name;
    std::string package;  // served for lumo-wave at both server paths
    std::string status;
    unsigned progress;
    bool launch_installed;
  };
  // The two sizes straddle the limit: 10,000 bytes fails and 10,001 bytes installs. The 20,000
  // non-ZIP bytes pass the size check but unpack nothing.
  const std::string small = zip_of_size(world.path(), "launch.sh", 10000);
  const std::string enough = zip_of_size(world.path(), "launch.sh", 10001);
  const std::string junk(20000, 'j');
  const std::vector<Case> cases = {
      {"10,000 bytes is too few", small, "error", 0, false},
      {"10,001 bytes is enough", enough, "completed", 100, true},
      {"not a ZIP still completes", junk, "completed", 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no lumo-wave folder, so launch.sh can only come from this case's
    // package.
    fs::remove_all(apps / "lumo-wave");
    server->set_package("lumo-wave", c.package);
    // The padded id is trimmed to "lumo-wave" in the status, and the requested version 3.1 is what
    // version.json records.
    const json status = install({{"appId", " lumo-wave "}, {"version", "3.1"}});
    EXPECT_EQ(status["app_id"], "lumo-wave");
    EXPECT_EQ(status["status"], c.status);
    EXPECT_EQ(status["progress"], c.progress);
    EXPECT_EQ(fs::exists(apps / "lumo-wave" / "launch.sh"), c.launch_installed);
    if (c.status == "completed") {
      EXPECT_EQ(status["message"], "Cài đặt hoàn tất!");
      // The runner writes version.json pretty-printed with two-space indentation, id before
      // version.
      EXPECT_EQ(test::read_file(apps / "lumo-wave" / "version.json"),
                "{\n  \"id\": \"lumo-wave\",\n  \"version\": \"3.1\"\n}");
    } else {
      EXPECT_EQ(status["message"],
                "Tải thất bại. Vui lòng kiểm tra kết nối internet của máy TrimUI hoặc chọn Cài qua "
                "4G ĐT.");
    }
  }
  // No package copy is left in the temporary folder, and the network line wrote only the seams.
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().filename().string().find("lumo-install-"), std::string::npos);
  EXPECT_NE(test::read_file(scratch / "hosts").find(server->address() + " " + server->host()),
            std::string::npos);
  EXPECT_EQ(test::read_file(scratch / "resolv.conf"), "nameserver 8.8.8.8\nnameserver 1.1.1.1\n");
}

TEST_F(StoreProgramTest, PackageUrlsInOrderAndRedirects) {
  start();
  const std::string package = zip_of_size(world.path(), "lumo-reel/launch.sh", 12000);
  server->set_package("lumo-reel", package);
  const std::string fixed = "/downloads/lumo-reel.zip";
  const std::string fixed_api = "/api/v1/apps/lumo-reel/download";
  // The cached catalog supplies both the download URL and the version 4.2. Completed installs
  // record 4.2, because no request gives a version.
  test::write_file(apps / "catalog.json",
                   R"({"apps":[{"id":"lumo-reel","version":"4.2","downloadUrl":")" +
                       server->https_url("/api/v1/apps/lumo-reel/download") + R"("}]})");
  struct Case {
    std::string name;
    std::map<std::string, std::string> rules;
    json request;
    std::string status;
    std::vector<std::string> asked;  // https paths, in order
  };
  const std::string to_http = R"({"redirect":")" + server->http_url(fixed) + R"("})";
  // A "#" URL in the request is ignored. A request URL is tried first, then the catalog's URL,
  // then the fixed /downloads path, stopping at the first package. Redirects to https are
  // followed. Redirects to http are never requested, and when both URLs redirect that way the
  // install ends in error.
  const std::vector<Case> cases = {
      {"catalog URL first, catalog version recorded",
       {},
       {{"appId", "lumo-reel"}, {"downloadUrl", "#"}},
       "completed",
       {fixed_api}},
      {"request URL first, then the catalog's, then the fixed one",
       {{"/downloads/other.zip", R"({"status":404})"}, {fixed_api, R"({"status":500})"}},
       {{"appId", "lumo-reel"}, {"downloadUrl", server->https_url("/downloads/other.zip")}},
       "completed",
       {"/downloads/other.zip", fixed_api, fixed}},
      {"redirect to https followed",
       {{fixed_api, R"({"redirect":")" + server->https_url(fixed) + R"("})"}},
       {{"appId", "lumo-reel"}},
       "completed",
       {fixed_api, fixed}},
      {"redirects to plain http refused",
       {{fixed_api, to_http}, {fixed, to_http}},
       {{"appId", "lumo-reel"}},
       "error",
       {fixed_api, fixed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clear_rules();
    for (const auto& [path, rule] : c.rules) server->set_rule(path, rule);
    // The request log is emptied so `requests()` holds only this case's lines.
    test::write_file(server->root() / "requests.log", "");
    fs::remove_all(apps / "lumo-reel");
    const json status = install(c.request);
    EXPECT_EQ(status["status"], c.status);
    std::vector<std::string> asked;
    for (const std::string& line : server->requests()) {
      EXPECT_TRUE(line.ends_with(" https")) << line;
      // Strips a four-character prefix such as "GET " and the trailing scheme, leaving the path.
      asked.push_back(line.substr(4, line.rfind(' ') - 4));
    }
    EXPECT_EQ(asked, c.asked);
    if (c.status == "completed") {
      EXPECT_TRUE(fs::exists(apps / "lumo-reel" / "launch.sh"));
      EXPECT_NE(test::read_file(apps / "lumo-reel" / "version.json").find("\"4.2\""),
                std::string::npos);
    }
  }
}

TEST_F(StoreProgramTest, UnreachableServerEndsInError) {
  server.reset();  // the runner's catalog is 127.0.0.1, where nothing answers
  fs::create_directories(apps);
  runner = test::RunnerProcess::start(scratch.path(), root);
  ASSERT_TRUE(runner && runner->child().running());
  const json status = install({{"appId", "lumo-wave"}, {"downloadUrl", "https://127.0.0.1/x.zip"}});
  EXPECT_EQ(status["status"], "error");
  // The failure comes before any progress, and no app folder is made.
  EXPECT_EQ(status["progress"], 0);
  EXPECT_FALSE(fs::exists(apps / "lumo-wave"));
}

TEST_F(StoreProgramTest, WgetTakesOverWithoutCurl) {
  // A search path with the tools the install needs, but no curl. wget cannot pin a name, so the
  // server is named by its address, which its certificate holds too.
  const fs::path bin = tool_folder(world / "wget-bin", {"wget", "unzip", "chmod", "grep"});
  test::write_file(world / "wgetrc", "ca_certificate = " + server->ca_file().string() + "\n");
  start({"PATH=" + bin.string(), "WGETRC=" + (world / "wgetrc").string(),
         "LUMO_CATALOG_HOST=" + server->address()});
  const std::string small = zip_of_size(world.path(), "launch.sh", 10000);
  // wget keeps the same size limit: 10,000 bytes fails and 15,000 bytes installs.
  const std::string enough = zip_of_size(world.path(), "launch.sh", 15000);
  const std::string base =
      "https://" + server->address() + ":" + std::to_string(server->https_port());
  const std::string package = "/downloads/lumo-page.zip";
  const std::string api = "/api/v1/apps/lumo-page/download";
  const std::string to_http = R"({"redirect":")" + server->http_url(package) + R"("})";
  struct Case {
    std::string name;
    // Points at `small` or `enough`, which outlive the cases array.
    const std::string* served;
    std::map<std::string, std::string> rules;
    std::string status;
  };
  // Covers a direct download, a redirect to a full https URL, a redirect to a bare path resolved
  // against the same server, and http redirects on both the package and API paths, which must
  // fail.
  const Case cases[] = {
      {"10,000 bytes", &small, {}, "error"},
      {"direct", &enough, {}, "completed"},
      {"redirect to https",
       &enough,
       {{package, R"({"redirect":")" + base + api + R"("})"}},
       "completed"},
      {"redirect to a path", &enough, {{package, R"({"redirect":")" + api + R"("})"}}, "completed"},
      {"redirect to http", &enough, {{package, to_http}, {api, to_http}}, "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clear_rules();
    for (const auto& [path, rule] : c.rules) server->set_rule(path, rule);
    server->set_package("lumo-page", *c.served);
    fs::remove_all(apps / "lumo-page");
    const json status = install({{"appId", "lumo-page"}, {"downloadUrl", base + package}});
    EXPECT_EQ(status["status"], c.status);
    EXPECT_EQ(fs::exists(apps / "lumo-page" / "launch.sh"), c.status == "completed");
  }
  // Even under wget, no request reached the plain-HTTP side.
  EXPECT_FALSE(saw_plain_http());
}

TEST_F(StoreProgramTest, InstallRequestsThatNameNoPlainApp) {
  start();
  // Each body lacks a usable app name: no JSON, no object, a blank or non-string id, a key with
  // the wrong case, a path separator, "." or ".." (also after trimming), an embedded NUL, or
  // invalid UTF-8.
  const std::string bodies[] = {
      "",
      "not json",
      "[]",
      R"({"appId":"   "})",
      R"({"appId":7})",
      R"({"appid":"lumo-wave"})",
      R"({"appId":"a/b"})",
      R"({"appId":"a\\b"})",
      R"({"appId":".."})",
      R"({"appId":" . "})",
      R"({"appId":"x\u0000y"})",
      "{\"appId\":\"bad\xFF\"}",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const test::CurlReply r = post("/api/v1/install", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kMissingAppId);
  }
  // Refused requests leave the install state idle and send nothing to the catalog server.
  EXPECT_EQ(install_status()["status"], "idle");
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace lumo
