// Every route of the real runner under hostile path texts and trees: NUL bytes in every position,
// ".." and "." variants, bytes that are not UTF-8, links out of the root, pipes, folder chains
// thousands deep. A secret beside the storage root and a canary above its parent must never show
// up in a reply, and no request may change anything but what it names.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/delete_route.h"
#include "files/download.h"
#include "files/listing.h"
#include "files/status_route.h"
#include "router.h"
#include "runner_process.h"
#include "test_support.h"
#include "url_codec.h"
#include "zip_fixture.h"
#include "zip_inspect.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretBesideRoot = "SECRET-beside-the-root";
constexpr const char* kCanary = "CANARY-above-the-parent";

const std::string kInvalidPath = R"({"error":"Invalid path"})";
const std::string kBadPath = "400 Bad Path";

// Everything below `top` as path -> kind and contents (files) or target (links); links are not
// followed.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    const std::string key = p.lexically_relative(top).string();
    const auto st = fs::symlink_status(p);
    if (fs::is_symlink(st)) {
      items[key] = "link:" + fs::read_symlink(p).string();
    } else if (fs::is_regular_file(st)) {
      items[key] = "file:" + test::read_file(p);
    } else if (fs::is_directory(st)) {
      items[key] = "dir";
    } else {
      items[key] = "other";
    }
  }
  return items;
}

class HostileInputTest : public ::testing::Test {
 protected:
  test::TempDir world;    // canary.txt, parent/secret.txt, parent/SDCARD (the root)
  test::TempDir scratch;  // curl's files and the runner's seams
  fs::path parent = world / "parent";
  fs::path root = parent / "SDCARD";
  std::unique_ptr<test::RunnerProcess> runner;

  void SetUp() override {
    // The descriptors a device gives a process.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    plant();
    runner = test::RunnerProcess::start(scratch.path(), root);
    ASSERT_TRUE(runner && runner->child().running()) << runner->child().stderr_text();
  }

  // The same world before every request, whatever the one before did to it.
  void plant() {
    for (const auto& entry : fs::directory_iterator(world.path())) fs::remove_all(entry.path());
    test::write_file(world / "canary.txt", kCanary);
    fs::create_directories(root / "Roms" / "GBA");
    test::write_file(parent / "secret.txt", kSecretBesideRoot);
    test::write_file(root / "keep.txt", "keep");
    test::write_file(root / "Roms" / "GBA" / "game.gba", "game");
    test::write_file(root / "bad\xFF.txt", "raw bytes");
    test::write_file(root / "bad\xEF\xBF\xBD.txt", "replacement character");
    // Links out of the root (to a folder that is neither the secret's nor the canary's) and a pipe
    // no writer will ever open.
    test::write_file(world / "outside" / "victim.txt", "victim");
    fs::create_symlink(world / "outside", root / "escape");
    fs::create_symlink(world / "outside" / "victim.txt", root / "Roms" / "victim-link.txt");
    test::make_zip(root / "pack.zip", {test::ZipFixtureEntry::file("x.txt", "x")});
    ASSERT_EQ(::mkfifo((root / "Roms" / "GBA" / "pipe").c_str(), 0644), 0);
  }

  test::CurlReply send(const std::string& method, const std::string& path_and_query,
                       const std::optional<std::string>& body = std::nullopt) {
    if (!body) return test::curl_request(method, runner->url(path_and_query), scratch.path());
    return test::curl_send_body(method, runner->url(path_and_query), *body, scratch.path());
  }

  // Sends the request on a freshly planted world and checks that no reply holds the secret or the
  // canary and that nothing changed except `removed` (relative to the root) and what was below it.
  test::CurlReply probe(const std::string& method, const std::string& path_and_query,
                        const std::string& removed = "",
                        const std::optional<std::string>& body = std::nullopt) {
    plant();
    auto expected = snapshot(world.path());
    if (!removed.empty()) {
      const std::string prefix =
          (fs::path("parent") / "SDCARD" / removed).lexically_normal().string();
      std::erase_if(expected, [&](const auto& item) {
        return item.first == prefix || item.first.starts_with(prefix + "/");
      });
    }
    const test::CurlReply reply = send(method, path_and_query, body);
    EXPECT_EQ(reply.body.find(kSecretBesideRoot), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(kCanary), std::string::npos) << reply.body;
    EXPECT_EQ(snapshot(world.path()), expected);
    return reply;
  }
};

TEST_F(HostileInputTest, PathRoutesRefuseNulBytesAndLeavingTheRoot) {
  // Each value, percent-encoded as sent, is refused by every route that takes a path.
  const std::vector<std::string> refused = {
      "%00",         ".%00",           "..%00",     "%00..",           "Roms/..%00",
      "Roms%00xyz",  "Roms/%00",       "%00/Roms",  "keep.txt%00.exe", "Roms/GBA/%00/..",
      "%2F%00",      "%5C..%00",       "..",        "Roms/../..",      "Roms%2F..%2F..",
      "%2E%2E%2F..", "Roms/GBA/../..", "%2F%5C%2F", "%2e%2e",
  };
  struct Route {
    std::string method, path, refusal;
  };
  const Route routes[] = {
      {"GET", "/api/v1/files", kInvalidPath},
      {"GET", "/api/v1/download", kBadPath},
      {"POST", "/api/v1/delete", kInvalidPath},
  };
  for (const Route& route : routes) {
    for (const std::string& value : refused) {
      SCOPED_TRACE(route.path + "?path=" + value);
      const test::CurlReply r = probe(route.method, route.path + "?path=" + value);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, route.refusal);
    }
  }
}

TEST_F(HostileInputTest, ChangesActOnlyOnTheExactNameSent) {
  struct Case {
    std::string method, path_and_query;
    int status;
    std::string body;
    std::string removed;  // relative to the root
  };
  const Case cases[] = {
      // Bytes that are not UTF-8 never delete the name they would be repaired to.
      {"POST", "/api/v1/delete?path=bad%FF.txt", 400, kInvalidPath, ""},
      {"POST", "/api/v1/delete?path=Roms/%C0%AE%C0%AE", 400, kInvalidPath, ""},
      {"POST", "/api/v1/delete?path=Roms%2FGBA%2Fgame.gba%80", 400, kInvalidPath, ""},
      {"POST", "/api/v1/delete?path=bad%EF%BF%BD.txt", 200, R"({"success":true})",
       "bad\xEF\xBF\xBD.txt"},
      {"POST", "/api/v1/delete?path=Roms%2FGBA", 200, R"({"success":true})", "Roms/GBA"},
      // Uploads, extraction and installs name files by the exact bytes sent too.
      {"POST", "/api/v1/upload?filename=bad%FF.txt", 400, kInvalidPath, ""},
      {"POST", "/api/v1/upload?filename=keep.txt%00.exe", 400, kInvalidPath, ""},
      {"POST", "/api/v1/upload?path=Roms%FF&filename=x", 400, kInvalidPath, ""},
      {"POST", "/api/v1/upload?filename=..", 400, kInvalidPath, ""},
      {"POST", "/api/v1/extract?path=bad%FF.txt", 400, R"({"error":"Invalid zip path"})", ""},
      {"POST", "/api/v1/extract?path=keep.txt&dest=Roms%00", 400,
       R"({"error":"Invalid destination directory"})", ""},
      {"POST", "/api/v1/install-upload?appId=Roms%FF", 400, R"({"error":"Missing appId"})", ""},
      {"POST", "/api/v1/install-upload?appId=..%00", 400, R"({"error":"Missing appId"})", ""},
      // A link the card's owner made on the way is followed, as listings and downloads do (a
      // second card linked in); the named item itself goes as the link, what it points to stays.
      {"POST", "/api/v1/delete?path=escape%2Fvictim.txt", 200, R"({"success":true})",
       "../../outside/victim.txt"},
      {"POST", "/api/v1/delete?path=escape", 200, R"({"success":true})", "escape"},
      {"POST", "/api/v1/delete?path=Roms%2Fvictim-link.txt", 200, R"({"success":true})",
       "Roms/victim-link.txt"},
      {"POST", "/api/v1/delete?path=Roms%2FGBA%2Fpipe", 200, R"({"success":true})",
       "Roms/GBA/pipe"},
      // Uploads and extraction never write through a link out of the root.
      {"POST", "/api/v1/upload?path=escape&filename=new.txt", 500, "", ""},
      {"POST", "/api/v1/upload?path=escape%2Fdeeper&filename=new.txt", 500, "", ""},
      {"POST", "/api/v1/extract?path=escape%2Fvictim.txt", 500, "", ""},
      {"POST", "/api/v1/extract?path=Roms%2Fvictim-link.txt", 500, "", ""},
      {"POST", "/api/v1/extract?path=pack.zip&dest=escape", 500, "", ""},
      {"POST", "/api/v1/extract?path=pack.zip&dest=escape%2Fsub", 500, "", ""},
      // A pipe is never opened: it is no file to download, and a folder archive leaves it out.
      {"GET", "/api/v1/download?path=Roms%2FGBA%2Fpipe", 500, "500 Server Error", ""},
      {"GET", "/api/v1/files?path=Roms%2FGBA", 200, "", ""},
      // Reads keep decoding the query with replacement characters.
      {"GET", "/api/v1/download?path=bad%FF.txt", 200, "replacement character", ""},
      {"GET", "/api/v1/download?path=keep.txt", 200, "keep", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path_and_query);
    const test::CurlReply r = probe(c.method, c.path_and_query, c.removed);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  const test::CurlReply zip = probe("GET", "/api/v1/download?path=Roms");
  ASSERT_EQ(zip.status, 200);
  const test::ZipReport report = test::inspect_zip(zip.body_file);
  ASSERT_TRUE(report.readable && report.unzip_ok) << report.errors;
  EXPECT_EQ(report.order.size(), 3u);  // GBA/, GBA/game.gba and the linked victim-link.txt
  EXPECT_EQ(report.entries.count("GBA/pipe"), 0u);
}

TEST_F(HostileInputTest, FolderChainsThousandsDeepNeverStopTheRunner) {
  // Deeper than any path can name; each level a folder of its own inside the one above.
  test::make_folder_chain(root, "Deep", 1, "");
  test::make_folder_chain(root / "Deep", "d", 2500, "leaf.txt");
  const test::CurlReply zip = send("GET", "/api/v1/download?path=Deep");
  ASSERT_EQ(zip.status, 200);
  const test::ZipReport report = test::inspect_zip(zip.body_file);
  EXPECT_TRUE(report.readable) << report.errors;
  EXPECT_EQ(report.order.size(), 2501u);
  std::string leaf;
  for (int i = 0; i < 2500; ++i) leaf += "d/";
  ASSERT_EQ(report.entries.count(leaf + "leaf.txt"), 1u);
  EXPECT_EQ(report.entries.at(leaf + "leaf.txt").data, "leaf");
  EXPECT_EQ(send("GET", "/health").status, 200);

  test::make_folder_chain(root, "Deeper", 1, "");
  test::make_folder_chain(root / "Deeper", "d", 6000, "leaf.txt");
  const test::CurlReply removed = send("POST", "/api/v1/delete?path=Deeper");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"success":true})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Deeper")));
  EXPECT_EQ(send("GET", "/health").status, 200);
  EXPECT_TRUE(runner->child().running());
  EXPECT_EQ(test::read_file(root / "keep.txt"), "keep");
  EXPECT_EQ(test::read_file(parent / "secret.txt"), kSecretBesideRoot);
  EXPECT_EQ(test::read_file(world / "canary.txt"), kCanary);
}

TEST_F(HostileInputTest, StoreRoutesTakeOnlyPlainAppIds) {
  const std::string missing = R"({"error":"Missing appId"})";
  const std::string invalid_json = R"({"error":"Invalid JSON"})";
  struct Case {
    std::string path, body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      // App ids become folder names: one plain name, no NUL, UTF-8 only.
      {"/api/v1/install", R"({"appId":"..\u0000"})", 400, missing},
      {"/api/v1/install", R"({"appId":"\u0000"})", 400, missing},
      {"/api/v1/install", R"({"appId":"Roms\u0000x"})", 400, missing},
      {"/api/v1/install", "{\"appId\":\"Roms\xFF\"}", 400, missing},
      {"/api/v1/install", "{\"appId\":\"Roms\xC0\xAE\"}", 400, missing},
      {"/api/v1/install", R"({"appId":".."})", 400, missing},
      {"/api/v1/install", R"({"appId":"../secret.txt"})", 400, missing},
      {"/api/v1/install", R"({"appId":"..\\secret.txt"})", 400, missing},
      {"/api/v1/install", R"({"appId":"Roms/GBA"})", 400, missing},
      {"/api/v1/install", "\x00", 400, missing},
      // Pushed catalogs must be JSON text.
      {"/api/v1/catalog-cache", "{\"apps\":[\"\xFF\"]}", 400, invalid_json},
      {"/api/v1/catalog-cache", std::string("{\"apps\":[]}\0", 12), 400, invalid_json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const test::CurlReply r = probe("POST", c.path, "", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
  }
  // The store list never names what lies outside the root.
  const test::CurlReply list = probe("GET", "/api/v1/apps");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, "[]");
}

TEST_F(HostileInputTest, ShareLinksServeOnlyTheExactNameInsideTheRoot) {
  const std::string secret = url_encode((parent / "secret.txt").string());
  struct Case {
    std::string url;
    int status;
    std::string body;  // for 404s only the status is compared
  };
  const Case cases[] = {
      // The lookup takes the bytes sent: a NUL never shortens the name, bytes that are not UTF-8
      // never find the name they would be repaired to.
      {"/share?path=keep.txt%00.exe&dl", 404, ""},
      {"/share/keep.txt%00.exe?dl", 404, ""},
      {"/share?path=%00&dl", 404, ""},
      {"/share?path=..%00&dl", 404, ""},
      {"/share?token=Roms%00&dl", 404, ""},
      {"/share?path=bad%FF.txt&dl", 404, ""},
      {"/share/bad%FF.txt?dl", 404, ""},
      {"/share?path=bad%EF%BF%BD.txt&dl", 200, "replacement character"},
      {"/share?path=keep.txt&dl", 200, "keep"},
      // Nothing outside the root, whichever step of the lookup is asked.
      {"/share?path=..%2Fsecret.txt&dl", 404, ""},
      {"/share?path=%2F..%2Fsecret.txt&dl", 404, ""},
      {"/share?path=Roms%2F..%2F..%2Fsecret.txt&dl", 404, ""},
      {"/share?path=" + secret + "&dl", 404, ""},
      {"/share/" + secret + "?dl", 404, ""},
      {"/share?path=secret.txt&dl", 404, ""},
      {"/share?path=canary.txt&dl", 404, ""},
      {"/share/..%2F..%2Fcanary.txt?dl", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const test::CurlReply r = probe("GET", c.url);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST_F(HostileInputTest, EveryRouteLeavesTheWorldAsItWas) {
  // Routes that take no path answer as usual; none of them may change a thing or leak the secret.
  const std::vector<std::string> values = {"..%00", "%00", "..", "..%2Fsecret.txt", "bad%FF"};
  for (const Route& route : route_table()) {
    if (route.handler == handle_delete) continue;  // its changes are the tables above
    for (unsigned bit : {unsigned{kRouteGet}, unsigned{kRouteHead}, unsigned{kRoutePost}}) {
      if ((route.methods & bit) == 0 || bit == kRouteHead) continue;
      const std::string method = bit == kRouteGet ? "GET" : "POST";
      std::string path(route.path);
      if (route.match == RouteMatch::Prefix) path += "x";
      for (const std::string& value : values) {
        SCOPED_TRACE(method + " " + path + " " + value);
        const test::CurlReply r =
            probe(method, path + "?path=" + value + "&dest=" + value + "&filename=" + value);
        EXPECT_GE(r.status, 200);
        EXPECT_LT(r.status, 500);
      }
    }
  }
  EXPECT_TRUE(runner->child().running());
}

}  // namespace
}  // namespace lumo
