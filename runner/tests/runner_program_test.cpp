// The real runner program on a loopback port over a temporary storage root, driven by curl and by
// a raw socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "raw_http_client.h"
#include "runner_process.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The port-zero test uses this path directly, because it starts a ChildProcess without going
// through RunnerProcess.
const std::string kRunner = test::runner_program();

// The first stdout line names the all-interfaces listen address followed by the requested port.
const std::string kStartPrefix = "[Lumo-File Runner] Starting on http://0.0.0.0:";
// The second stdout line gives the local IPv4 address the runner reports, then ":", the port and a
// newline.
const std::string kUrlPrefix = "[Lumo-File Runner] Local network URL: http://";

using test::runner_env;
using test::RunnerProcess;

// Each test gets a fresh temporary folder, a "card" storage root inside it, and a runner that
// already answers on a free loopback port.
class RunnerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "card";
    fs::create_directories(root_);
    // start tries up to five ports and hands back the last attempt even when it never came up. The
    // check below therefore reads the process state and prints its output on failure.
    runner_ = RunnerProcess::start(dir_.path(), root_);
    ASSERT_TRUE(runner_ && runner_->child().running())
        << runner_->child().stdout_text() << runner_->child().stderr_text();
  }

  // curl's exit status is kept next to the parsed reply. The tests require 0 so that a refused
  // connection can be told apart from an HTTP error status.
  struct Fetched {
    int exit_code = -1;
    test::ParsedResponse response;
  };

  // One request with curl; the answer's head and body as curl received them.
  Fetched fetch(const std::string& method, const std::string& path) {
    // The same two files are reused by every fetch. Removing them first means that, when curl
    // writes nothing, a reply from an earlier call is not read by mistake.
    fs::path head = dir_ / "head.txt", body = dir_ / "body.bin";
    fs::remove(head);
    fs::remove(body);
    std::vector<std::string> argv = {"curl", "-s", "-D", head.string(), "-o", body.string()};
    // HEAD uses curl's --head option, because -X HEAD would leave curl waiting for a body. GET is
    // curl's default, so only the other methods need -X.
    if (method == "HEAD") {
      argv.push_back("--head");
    } else if (method != "GET") {
      argv.insert(argv.end(), {"-X", method});
    }
    argv.push_back(runner_->url(path));
    Fetched f;
    f.exit_code = test::run_command(argv).exit_code;
    std::string head_text = fs::exists(head) ? test::read_file(head) : "";
    f.response = test::parse_response(head_text, true);
    f.response.body = fs::exists(body) ? test::read_file(body) : "";
    return f;
  }

  test::TempDir dir_;
  fs::path root_;
  std::unique_ptr<RunnerProcess> runner_;
};

// Every answer carries the same three CORS headers, including 404s, 204s and error replies.
void expect_cors(const test::ParsedResponse& r) {
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.header("access-control-allow-headers"), "*");
}

TEST_F(RunnerProgramTest, FixedAnswersAndTheRouteTableOrder) {
  const std::string text = "text/plain; charset=UTF-8";
  const std::string html = "text/html; charset=utf-8";
  struct Case {
    std::string method, path;
    int status;
    std::optional<std::string> body;  // nullopt: not compared
    std::optional<std::string> type;  // "": no Content-Type at all
  };
  // OPTIONS gets 200 "OK" on any path, so a preflight never runs a route such as upload. Paths are
  // matched exactly as sent: no decoding, no case folding, no trailing-slash trimming. A method
  // that a route does not list falls through to the plain-text 404.
  const Case cases[] = {
      {"OPTIONS", "/anything/at/all", 200, "OK", text},
      {"OPTIONS", "/api/v1/upload", 200, "OK", text},  // never runs the route
      {"OPTIONS", "/health?x=1", 200, "OK", text},
      {"GET", "/health", 200, "OK", text},
      {"GET", "/health?probe=1", 200, "OK", text},
      {"GET", "/health/", 404, "404 Not Found", text},   // a trailing slash is another path
      {"GET", "/HEALTH", 404, "404 Not Found", text},    // case-sensitive
      {"GET", "/%68ealth", 404, "404 Not Found", text},  // paths are never decoded
      {"GET", "/api/v1/status/", 404, "404 Not Found", text},
      {"GET", "/API/v1/status", 404, "404 Not Found", text},
      {"POST", "/health", 404, "404 Not Found", text},
      {"POST", "/api/v1/status", 404, "404 Not Found", text},
      {"GET", "/api/v1/delete", 404, "404 Not Found", text},
      {"PUT", "/health", 404, "404 Not Found", text},
      {"DELETE", "/", 404, "404 Not Found", text},
      {"BREW", "/", 404, "404 Not Found", text},
      {"GET", "/favicon.ico", 204, "", ""},
      {"GET", "/apple-touch-icon.png", 204, "", ""},
      {"GET", "/apple-touch-icon-precomposed.png", 204, "", ""},
      {"POST", "/favicon.ico", 404, "404 Not Found", text},
      {"GET", "/", 200, std::nullopt, html},
      {"GET", "/index.html", 200, std::nullopt, html},
      {"GET", "/?tab=apps", 200, std::nullopt, html},
      {"GET", "/index.htm", 404, "404 Not Found", text},
      {"GET", "/nothing-here", 404, "404 Not Found", text},
  };
  // The body of GET / is kept so that /index.html can be compared with it byte for byte after the
  // loop.
  std::string page;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Fetched f = fetch(c.method, c.path);
    ASSERT_EQ(f.exit_code, 0);
    EXPECT_EQ(f.response.status, c.status);
    if (c.body) {
      EXPECT_EQ(f.response.body, *c.body);
    }
    // An empty expected type means the reply must carry no Content-Type header at all, as with the
    // 204 icon answers. A non-empty type must match exactly.
    if (c.type && c.type->empty()) {
      EXPECT_FALSE(f.response.header("content-type"));
    } else if (c.type) {
      EXPECT_EQ(f.response.header("content-type"), *c.type);
    }
    expect_cors(f.response);
    // Every reply carries a Date header, including 204 and 404 answers.
    EXPECT_TRUE(f.response.header("date"));
    if (c.path == "/") page = f.response.body;
  }
  EXPECT_NE(page.find("<title>Lumo-Connect — TrimUI Handheld Companion</title>"),
            std::string::npos);
  EXPECT_EQ(fetch("GET", "/index.html").response.body, page);
}

// HEAD is answered like GET only for the page. Every other path gives 404 for HEAD, even /health,
// which answers GET with 200.
TEST_F(RunnerProgramTest, HeadIsServedOnlyForThePage) {
  Fetched page = fetch("GET", "/");
  ASSERT_EQ(page.response.status, 200);

  // HEAD / over a raw socket: the page's headers and length, and not one byte of body.
  test::RawConnection c(runner_->port());
  ASSERT_TRUE(c.connected());
  c.send("HEAD / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  std::string raw = c.read_all();
  test::ParsedResponse head = test::parse_response(raw, true);
  EXPECT_EQ(head.status, 200);
  // Content-Length must equal the size of the body GET returned, even though no body follows.
  EXPECT_EQ(head.header("content-length"), std::to_string(page.response.body.size()));
  EXPECT_EQ(head.header("content-type"), "text/html; charset=utf-8");
  expect_cors(head);
  // consumed is the number of bytes the parser used for the status line and headers. Anything read
  // beyond that would be body.
  EXPECT_EQ(raw.size(), head.consumed) << "HEAD answer carries a body";

  for (std::string path : {"/api/v1/status", "/health", "/favicon.ico", "/nothing"}) {
    SCOPED_TRACE(path);
    Fetched f = fetch("HEAD", path);
    EXPECT_EQ(f.response.status, 404);
    expect_cors(f.response);
  }
}

// At start the runner prints exactly two stdout lines and nothing on stderr.
TEST_F(RunnerProgramTest, StartLinesNameTheListenAddressAndTheLocalUrl) {
  std::string out = runner_->child().stdout_text();
  std::string port = std::to_string(runner_->port());
  auto first_end = out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(out.substr(0, first_end), kStartPrefix + port);
  std::string second = out.substr(first_end + 1);
  ASSERT_TRUE(second.starts_with(kUrlPrefix)) << out;
  ASSERT_TRUE(second.ends_with(":" + port + "\n")) << out;
  std::string ip =
      second.substr(kUrlPrefix.size(), second.size() - kUrlPrefix.size() - port.size() - 2);
  in_addr addr{};
  // inet_pton returns 1 only for a well-formed dotted IPv4 address.
  EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &addr), 1) << ip;
  EXPECT_EQ(runner_->child().stderr_text(), "");
}

// Each bad client is followed by a health check on a new connection, so a stuck or crashed runner
// shows up right after the case that caused it.
TEST_F(RunnerProgramTest, BadClientsDoNotStopTheRunner) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<int> status;  // nullopt: the runner may simply close
  };
  // About 200 KiB of cookie must get 431. An unknown method gets the 404 of an unmatched route,
  // not a 400. The two cut-off requests have no fixed answer, because the runner may just close.
  const Case cases[] = {
      {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 tls?", 16), 400},
      {"oversized headers",
       "GET /health HTTP/1.1\r\nHost: t\r\nCookie: " + std::string(200 * 1024, 'c') + "\r\n\r\n",
       431},
      {"bogus method", "FLY /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 404},
      {"cut off request line", "GET /hea", std::nullopt},
      {"cut off body", "POST /api/v1/upload HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\nabc",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      test::RawConnection conn(runner_->port());
      ASSERT_TRUE(conn.connected());
      conn.send(c.bytes);
      // Shutting the write side lets the runner see end of input after the partial bytes. read_all
      // can then finish once the runner closes.
      conn.close_write();
      std::string answer = conn.read_all();
      if (c.status) {
        EXPECT_EQ(test::parse_response(answer).status, *c.status) << answer.substr(0, 100);
      }
    }
    Fetched f = fetch("GET", "/health");
    EXPECT_EQ(f.response.status, 200);
    EXPECT_EQ(f.response.body, "OK");
  }
  EXPECT_TRUE(runner_->child().running());
}

// Each case builds the RunnerProcess directly and gives it one try on one free port. Start-up
// writes Apps/lumo-file/version.json only when that folder exists and has no such file. An
// existing file is kept even when it is empty or laid out differently.
TEST(RunnerStartUp, VersionRecordIsWrittenOnlyWhenTheAppFolderHasNone) {
  const std::string record = "{\"id\":\"lumo-file\",\"version\":\"1.2.2\"}\n";
  struct Case {
    std::string name;
    bool app_folder;
    std::optional<std::string> existing;
    std::optional<std::string> expected;  // nullopt: no file afterwards
  };
  const Case cases[] = {
      {"written when missing", true, std::nullopt, record},
      {"kept byte for byte", true, "{\n  \"id\": \"lumo-file\",\n  \"version\": \"1.0.0\"\n}",
       "{\n  \"id\": \"lumo-file\",\n  \"version\": \"1.0.0\"\n}"},
      {"kept when empty", true, "", ""},
      {"nothing without the app folder", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::path root = dir / "card";
    fs::path app = root / "Apps" / "lumo-file";
    // Without the app folder only the root is made, and the runner must not create the app folder
    // itself.
    fs::create_directories(c.app_folder ? app : root);
    if (c.existing) test::write_file(app / "version.json", *c.existing);
    RunnerProcess runner(dir.path(), root, test::free_tcp_port());
    // The test relies on the version record already being in place once the URL line is printed
    // and the port accepts connections.
    ASSERT_TRUE(runner.wait_ready()) << runner.child().stderr_text();
    if (c.expected) {
      EXPECT_EQ(test::read_file(app / "version.json"), *c.expected);
    } else {
      EXPECT_FALSE(fs::exists(app));
    }
  }
}

// A port already held by another listener makes the runner's bind fail. The repair and the version
// record still run before the runner exits with status 1.
TEST(RunnerStartUp, BindFailureExitsWith1AfterRepairAndVersionRecord) {
  test::TempDir dir;
  // Hold the port with a listener on all interfaces, as another runner would.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose a free port, and getsockname then reads back which one it chose.
  addr.sin_port = 0;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int port = ntohs(addr.sin_port);

  fs::path root = dir / "card";
  fs::create_directories(root / "Apps" / "lumo-file");
  // After the repair, the zip must be gone and an unpacked lumo-hub folder must stand in its
  // place.
  test::write_file(root / "Apps" / "lumo-hub.zip", "zip");  // makes the repair run

  RunnerProcess runner(dir.path(), root, port);
  // The holder stays open until the runner exits, so the port is still taken when the runner tries
  // to bind.
  auto status = runner.child().wait_for_exit(120s);
  ::close(holder);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  std::string err = runner.child().stderr_text();
  EXPECT_TRUE(err.starts_with("[Lumo-File Runner] Failed to bind server: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  std::string out = runner.child().stdout_text();
  // The start line is printed before the bind, so it appears even though the URL line never does.
  EXPECT_TRUE(out.starts_with(kStartPrefix + std::to_string(port) + "\n")) << out;
  EXPECT_NE(out.find("[Lumo-File Repair] "), std::string::npos) << out;
  EXPECT_EQ(out.find(kUrlPrefix), std::string::npos) << out;
  EXPECT_TRUE(fs::is_directory(root / "Apps" / "lumo-hub"));
  EXPECT_FALSE(fs::exists(root / "Apps" / "lumo-hub.zip"));
  EXPECT_EQ(test::read_file(root / "Apps" / "lumo-file" / "version.json"),
            "{\"id\":\"lumo-file\",\"version\":\"1.2.2\"}\n");
}

// "+0" is accepted as port 0, so the kernel picks the port. Both printed lines still end in 0, so
// they show the requested port, not the one actually bound.
TEST(RunnerStartUp, PortZeroBindsAnyPortAndPrintsZero) {
  test::TempDir dir;
  fs::create_directories(dir / "card");
  test::ChildProcess child(
      test::program_command(kRunner, {"--port", "+0", "--storage-root", (dir / "card").string()}),
      runner_env(dir.path()));
  ASSERT_TRUE(child.wait_for_output(kUrlPrefix, 120s)) << child.stderr_text();
  std::string out = child.stdout_text();
  EXPECT_TRUE(out.starts_with(kStartPrefix + "0\n")) << out;
  // Searching from the start of the URL line checks that the URL line itself ends in ":0", not
  // only the start line.
  EXPECT_NE(out.find(":0\n", out.find(kUrlPrefix)), std::string::npos) << out;
  EXPECT_TRUE(child.running());
}

}  // namespace
}  // namespace lumo
