// Store installs of the real runner against the HTTPS catalog stand-in, with the real curl and
// wget: installs end to end, their size rule, the order of package URLs, refused plain-HTTP
// redirects, the wget fallback and install requests that name no plain app.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "package_fixtures.h"
#include "raw_http_client.h"
#include "store_runner.h"
#include "test_support.h"

namespace lumo::store_test {
namespace {

// Body the runner answers with status 400 for every install request that names no usable app.
const std::string kMissingAppId = R"({"error":"Missing appId"})";

// ZIP bytes of exactly `size` bytes: one stored entry padded to fit.
std::string zip_of_size(const fs::path& work, const std::string& entry, std::size_t size) {
  // Builds once with an empty entry to learn the ZIP overhead for this entry name, then rebuilds
  // with size minus overhead bytes of padding so the file totals exactly size; for example, an
  // overhead of 100 and size 10000 gives 9900 'x' bytes.
  const fs::path probe = work / "probe.zip";
  test::make_zip(probe, {{entry, ""}});
  const std::size_t overhead = fs::file_size(probe);
  test::make_zip(probe, {{entry, std::string(size - overhead, 'x')}});
  return test::read_file(probe);
}

// Traced: a 10,000-byte package fails as a download failure and 10,001 bytes installs, so more
// than 10,000 bytes are required. A 20,000-byte non-ZIP passes the size check but fails at
// extraction with the unzip message and leaves no version.json.
TEST_F(StoreProgramTest, StoreInstallsAndTheirSizeRule) {
  start();
  struct Case {
    std::string name;
    std::string package;  // served for lumo-wave at both server paths
    std::string status;
    unsigned progress;
    bool launch_installed;
  };
  const std::string small = zip_of_size(world.path(), "launch.sh", 10000);
  const std::string enough = zip_of_size(world.path(), "launch.sh", 10001);
  const std::string junk(20000, 'j');
  const std::vector<Case> cases = {
      {"10,000 bytes is too few", small, "error", 0, false},
      {"10,001 bytes is enough", enough, "completed", 100, true},
      {"not a ZIP ends in an error", junk, "error", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps / "lumo-wave");
    server->set_package("lumo-wave", c.package);
    // The appId is trimmed (" lumo-wave " reports as "lumo-wave"), and the request's version "3.1"
    // is what version.json records.
    const json status = install({{"appId", " lumo-wave "}, {"version", "3.1"}});
    EXPECT_EQ(status["app_id"], "lumo-wave");
    EXPECT_EQ(status["status"], c.status);
    EXPECT_EQ(status["progress"], c.progress);
    EXPECT_EQ(fs::exists(apps / "lumo-wave" / "launch.sh"), c.launch_installed);
    if (c.status == "completed") {
      EXPECT_EQ(status["message"], "Cài đặt hoàn tất!");
      EXPECT_EQ(test::read_file(apps / "lumo-wave" / "version.json"),
                "{\n  \"id\": \"lumo-wave\",\n  \"version\": \"3.1\"\n}");
    } else if (c.package == junk) {
      EXPECT_EQ(status["message"],
                "Không thể giải nén file ZIP: không phải file ZIP hợp lệ (not a ZIP archive: "
                "Unrecognized archive format)");
      EXPECT_FALSE(fs::exists(apps / "lumo-wave" / "version.json"));
    } else {
      EXPECT_EQ(status["message"],
                "Tải thất bại. Vui lòng kiểm tra kết nối internet của máy TrimUI hoặc chọn Cài qua "
                "4G ĐT.");
    }
  }
  // No package copy is left in the temporary folder, and the network line wrote only the seams.
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().filename().string().find("lumo-install-"), std::string::npos);
  // The scratch hosts copy gained the server's address and host, and the scratch resolv.conf holds
  // exactly the two nameserver lines.
  EXPECT_NE(test::read_file(scratch / "hosts").find(server->address() + " " + server->host()),
            std::string::npos);
  EXPECT_EQ(test::read_file(scratch / "resolv.conf"), "nameserver 8.8.8.8\nnameserver 1.1.1.1\n");
}

// The catalog's downloadUrl for lumo-reel points at the API path. Rules make chosen paths fail or
// redirect, and the server log shows which https paths were asked for and in what order.
TEST_F(StoreProgramTest, PackageUrlsInOrderAndRedirects) {
  start();
  const std::string package = zip_of_size(world.path(), "lumo-reel/launch.sh", 12000);
  server->set_package("lumo-reel", package);
  const std::string fixed = "/downloads/lumo-reel.zip";
  const std::string fixed_api = "/api/v1/apps/lumo-reel/download";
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
  // Traced: "#" is ignored, so the catalog URL is tried first and its version "4.2" is recorded. A
  // 404 request URL and a 500 catalog URL fall through to the fixed path. An https redirect is
  // followed, while redirects to plain http end in error after both candidates.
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
    // Empties the request log so each case's list starts fresh.
    test::write_file(server->root() / "requests.log", "");
    fs::remove_all(apps / "lumo-reel");
    const json status = install(c.request);
    EXPECT_EQ(status["status"], c.status);
    std::vector<std::string> asked;
    for (const std::string& line : server->requests()) {
      EXPECT_TRUE(line.ends_with(" https")) << line;
      // Each line ends in " https". Dropping the first four characters (the method and its space,
      // as in "GET ") and the last word leaves the path, e.g. "/downloads/lumo-reel.zip".
      asked.push_back(line.substr(4, line.rfind(' ') - 4));
    }
    EXPECT_EQ(asked, c.asked);
    if (c.status == "completed") {
      EXPECT_TRUE(fs::exists(apps / "lumo-reel" / "launch.sh"));
      // The request carried no version, so the recorded "4.2" comes from the catalog entry.
      EXPECT_NE(test::read_file(apps / "lumo-reel" / "version.json").find("\"4.2\""),
                std::string::npos);
    }
  }
}

TEST_F(StoreProgramTest, UnreachableServerEndsInError) {
  server.reset();  // the runner's catalog is 127.0.0.1, where nothing answers
  fs::create_directories(apps);
  // Starts the runner directly, without start(), so it runs against no catalog server.
  runner = test::RunnerProcess::start(scratch.path(), root);
  ASSERT_TRUE(runner && runner->child().running());
  const json status = install({{"appId", "lumo-wave"}, {"downloadUrl", "https://127.0.0.1/x.zip"}});
  EXPECT_EQ(status["status"], "error");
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
  const std::string enough = zip_of_size(world.path(), "launch.sh", 15000);
  const std::string base =
      "https://" + server->address() + ":" + std::to_string(server->https_port());
  const std::string package = "/downloads/lumo-page.zip";
  const std::string api = "/api/v1/apps/lumo-page/download";
  const std::string to_http = R"({"redirect":")" + server->http_url(package) + R"("})";
  struct Case {
    std::string name;
    const std::string* served;
    std::map<std::string, std::string> rules;
    std::string status;
  };
  // The same size rule holds on the wget path. A path-only redirect resolves against the address
  // and port of base, and redirects to http are refused at both package paths.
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
  EXPECT_FALSE(saw_plain_http());
}

// The runner's threads, and its children running `tool`, read from /proc.
std::size_t thread_count(pid_t pid) {
  // Each entry of /proc/<pid>/task is one thread, so counting entries gives the thread count.
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// Scans every /proc/<pid>/stat and counts the processes whose parent is `parent` and whose command
// name is one of `tools`.
std::size_t children_running(pid_t parent, const std::vector<std::string>& tools) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string stat = test::read_file(e.path() / "stat");  // "pid (comm) state ppid ..."
    const auto open = stat.find('(');
    // rfind finds the last ')' so a command name containing ')' or spaces does not cut the name
    // short.
    const auto close = stat.rfind(')');
    // Entries whose stat text lacks the parentheses are skipped.
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    // After ')' come a space, a one-letter state and a space, so close + 4 is where ppid starts:
    // in "12 (curl) S 34 ...", that position holds "34".
    const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid == parent && std::find(tools.begin(), tools.end(), comm) != tools.end()) ++n;
  }
  return n;
}

// 100 install posts arrive while the app's package paths hang. Exactly one may start and 99 get
// 409; afterwards the thread count stays bounded, at most one curl or wget child runs, /health
// still answers, and a phone upload is refused.
TEST_F(StoreProgramTest, InstallFloodRunsOneInstallAtATime) {
  start();
  // The package paths of the app are taken but never answered.
  server->set_rule("/downloads/lumo-wave.zip", R"({"delay":3600})");
  server->set_rule("/api/v1/apps/lumo-wave/download", R"({"delay":3600})");
  const std::string body = R"({"appId":"lumo-wave"})";
  // A raw request with Connection: close is written on each of the 100 connections before any
  // reply is read, so all requests overlap.
  const std::string request =
      "POST /api/v1/install HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  std::vector<std::unique_ptr<test::RawConnection>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<test::RawConnection>(runner->port()));
    ASSERT_TRUE(clients.back()->send(request));
  }
  int started = 0;
  int busy = 0;
  for (auto& client : clients) {
    // Each reply gets up to 30 s to arrive.
    const test::ParsedResponse reply = test::parse_response(client->read_response(30'000));
    if (reply.status == 200 && reply.body == kStarted) ++started;
    // The refusal names the app being installed, for the page to show.
    if (reply.status == 409 &&
        reply.body ==
            R"({"error":"Đang cài đặt lumo-wave. Vui lòng đợi cài đặt xong rồi thử lại."})")
      ++busy;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(busy, 99);

  clients.clear();  // their connection threads end with them

  const pid_t pid = runner->child().pid();
  // The main thread, the listener, four workers, the one install (and qemu-user's own threads on
  // the ARM builds); 100 installs would be 100 threads more.
  std::size_t threads = 0;
  // Polls up to 100 times at 100 ms, about 10 s, for the thread count to fall to 12 or fewer while
  // connection threads wind down.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    threads = thread_count(pid);
    if (threads <= 12) break;
  }
  EXPECT_LE(threads, 12u);
  EXPECT_LE(children_running(pid, {"curl", "wget"}), 1u);
  // curl capped at 5 s checks that the runner still serves requests while the install hangs.
  const auto health =
      test::run_command({"curl", "-sS", "--max-time", "5", "-o", "-", runner->url("/health")});
  EXPECT_EQ(health.out, "OK") << health.err;
  // A phone upload waits its turn too, and leaves the running install's status alone.
  const test::CurlReply upload = post("/api/v1/install-upload?appId=lumo-reel", "PK");
  EXPECT_EQ(upload.status, 409);
  EXPECT_NE(upload.body.find("lumo-wave"), std::string::npos) << upload.body;
  const json status = install_status();
  EXPECT_EQ(status["app_id"], "lumo-wave");
  // The delayed package path never answers, so the one running install stays in "downloading".
  EXPECT_EQ(status["status"], "downloading");
}

// Each body lacks a usable appId: empty or non-JSON text, a non-object, a blank or non-string id,
// the wrong key case, slashes, a backslash, "." or "..", an embedded NUL, or invalid UTF-8. All
// get the same 400 body.
TEST_F(StoreProgramTest, InstallRequestsThatNameNoPlainApp) {
  start();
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
  // Rejected requests leave the install status idle and send nothing to the catalog server.
  EXPECT_EQ(install_status()["status"], "idle");
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace lumo::store_test
