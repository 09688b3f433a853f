// App installs uploaded from the phone on the real runner: the three package layouts, version
// records, refused app ids, the file app's self-update against a stand-in launch.sh and a stand-in
// process to stop, and install progress read while installs run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_standins.h"
#include "package_fixtures.h"
#include "runner_process.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kInstalled = R"({"message":"Cài đặt thành công!","success":true})";
const std::string kMissingAppId = R"({"error":"Missing appId"})";
const char* const kProgramFiles[] = {"lumo-file-runner64", "lumo-file-runner32",
                                     "lumo-file-runner",   "lumo-file-native64",
                                     "lumo-file-native32", "lumo-file-native"};

bool executable(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
}

class InstallUploadTest : public ::testing::Test {
 protected:
  test::TempDir world;
  test::TempDir scratch;
  fs::path root = world / "SDCARD";
  fs::path apps = root / "Apps";
  std::unique_ptr<test::RunnerProcess> runner;
  std::atomic<int> file_no{0};  // installs may be sent from several threads at once

  void start(const std::vector<std::string>& env = {}) {
    fs::create_directories(apps);
    runner = test::RunnerProcess::start(scratch.path(), root, env);
    ASSERT_TRUE(runner && runner->child().running()) << runner->child().stderr_text();
  }

  fs::path package(const std::vector<test::ZipItem>& items, bool damaged = false) {
    const fs::path zip = world / ("package" + std::to_string(++file_no) + ".zip");
    test::make_zip(zip, items, damaged);
    return zip;
  }

  test::CurlReply install(const std::string& query, const fs::path& zip) {
    return test::curl_into(scratch / ("reply" + std::to_string(++file_no)),
                           {"-X", "POST", "--data-binary", "@" + zip.string()},
                           runner->url("/api/v1/install-upload" + query));
  }

  std::string status_body() {
    return test::curl_request("GET", runner->url("/api/v1/install-status"), scratch.path()).body;
  }
};

TEST_F(InstallUploadTest, PackageLayoutsAndVersionRecords) {
  start();
  struct Case {
    std::string name;
    std::vector<test::ZipItem> items;
    std::string query;
    fs::path launch;      // where launch.sh must land, relative to the root
    std::string version;  // the version recorded in Apps/lumo-reel/version.json
  };
  const std::vector<Case> cases = {
      {"own top folder",
       {{"lumo-reel/launch.sh", "#!/bin/sh\n"}},
       "?appId=lumo-reel&version=%201.5",
       "Apps/lumo-reel/launch.sh",
       "1.5"},
      {"Apps at the top",
       {{"Apps/lumo-reel/launch.sh", "#!/bin/sh\n"}},
       "?appId=lumo-reel",
       "Apps/lumo-reel/launch.sh",
       "1.0.0"},
      {"flat",
       {{"launch.sh", "#!/bin/sh\n"}, {"data/x.bin", "x"}},
       "?appId=lumo-reel&version=2",
       "Apps/lumo-reel/launch.sh",
       "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    fs::create_directories(apps);
    const fs::path zip = c.items.empty() ? world / "junk.zip" : package(c.items);
    if (c.items.empty()) test::write_file(zip, "junk");
    const test::CurlReply r = install(c.query, zip);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kInstalled);
    if (!c.launch.empty()) {
      EXPECT_EQ(test::read_file(root / c.launch), "#!/bin/sh\n");
      EXPECT_TRUE(executable(root / c.launch));
    }
    EXPECT_EQ(test::read_file(apps / "lumo-reel" / "version.json"),
              "{\n  \"id\": \"lumo-reel\",\n  \"version\": \"" + c.version + "\"\n}");
    EXPECT_EQ(status_body(), R"({"app_id":"lumo-reel","status":"completed","progress":100,)"
                             R"("message":"Cài đặt hoàn tất từ điện thoại!"})");
    // The package's temporary copy is gone.
    for (const auto& entry : fs::directory_iterator(scratch.path()))
      EXPECT_EQ(entry.path().filename().string().find("lumo-install-"), std::string::npos);
  }
}

// A package that cannot be installed answers an error naming why, ends the install status as
// "error" with the same reason, and records no version.
TEST_F(InstallUploadTest, RefusedPackagesAnswerTheirReason) {
  start();
  struct Case {
    std::string name;
    std::vector<test::ZipItem> items;  // none: the body is no ZIP at all
    bool damaged;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not a zip", {}, false, "không phải file ZIP hợp lệ"},
      {"damaged entry",
       {{"launch.sh", "#!/bin/sh\n"}, {"data.bin", "payload"}},
       true,
       "mục data.bin bị hỏng"},
      {"name out of the folder",
       {{"../../escape.txt", "x"}},
       false,
       "mục ../../escape.txt không an toàn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    fs::create_directories(apps / "lumo-reel");
    test::write_file(apps / "lumo-reel" / "data.bin", "installed");
    const fs::path zip = c.items.empty() ? world / "junk.zip" : package(c.items, c.damaged);
    if (c.items.empty()) test::write_file(zip, "junk");
    const test::CurlReply r = install("?appId=lumo-reel&version=3", zip);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find(R"({"error":"Không thể giải nén file ZIP: )" + c.reason),
              std::string::npos)
        << r.body;
    EXPECT_EQ(test::read_file(apps / "lumo-reel" / "data.bin"), "installed");
    EXPECT_FALSE(fs::exists(apps / "lumo-reel" / "version.json"));
    EXPECT_FALSE(fs::exists(apps / "lumo-reel" / "launch.sh"));
    EXPECT_FALSE(fs::exists(root / "escape.txt"));
    const std::string status = status_body();
    EXPECT_NE(
        status.find(R"("status":"error","progress":0,"message":"Không thể giải nén file ZIP: )" +
                    c.reason),
        std::string::npos)
        << status;
  }
}

TEST_F(InstallUploadTest, AppIdsThatAreNotOnePlainNameAreRefused) {
  start();
  const fs::path zip = package({{"launch.sh", "x"}});
  for (const std::string query : {"", "?appId=", "?appId=a%2Fb", "?appId=..", "?appId=.",
                                  "?appId=a%5Cb", "?appId=a%00b", "?appId=bad%FF", "?appid=x"}) {
    SCOPED_TRACE(query);
    const test::CurlReply r = install(query, zip);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kMissingAppId);
  }
  EXPECT_TRUE(fs::is_empty(apps));
  EXPECT_EQ(status_body(), R"({"app_id":"","status":"idle","progress":0,"message":"Sẵn sàng"})");
}

// The file app's own package: its programs are replaced, everything is made executable, and
// launch.sh starts about two seconds later after the kill line ran (against a stand-in process).
TEST_F(InstallUploadTest, SelfUpdateReplacesProgramsAndRelaunches) {
  test::NamedProcess victim("lumo-victim-" + std::to_string(::getpid() % 1000));
  start({"LUMO_STOP_PROGRAMS=" + victim.name()});
  const fs::path app = apps / "lumo-file";
  fs::create_directories(app / "bin");
  for (const char* name : kProgramFiles) test::write_file(app / "bin" / name, "old");
  test::write_file(app / "settings.json", "{}");

  // A package that fails its test changes nothing.
  const test::CurlReply damaged = install(
      "?appId=lumo-file",
      package({{"bin/lumo-file-runner64", "new runner"}, {"launch.sh", "#!/bin/sh\n"}}, true));
  EXPECT_EQ(damaged.status, 500);
  EXPECT_NE(damaged.body.find("launch.sh"), std::string::npos) << damaged.body;
  for (const char* name : kProgramFiles) EXPECT_EQ(test::read_file(app / "bin" / name), "old");
  EXPECT_FALSE(fs::exists(app / "launch.sh"));

  // The stand-in launch.sh records its start in a folder of the test.
  const fs::path staging = world / "staging";
  fs::create_directories(staging);
  test::install_launch_standin(staging);
  const test::CurlReply r =
      install("?appId=lumo-file", package({{"bin/lumo-file-runner64", "new runner"},
                                           {"bin/lumo-file-native64", "new native"},
                                           {"launch.sh", test::read_file(staging / "launch.sh")}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kInstalled);
  EXPECT_EQ(test::read_file(app / "bin" / "lumo-file-runner64"), "new runner");
  EXPECT_EQ(test::read_file(app / "bin" / "lumo-file-native64"), "new native");
  for (const char* name :
       {"lumo-file-runner32", "lumo-file-runner", "lumo-file-native32", "lumo-file-native"})
    EXPECT_FALSE(fs::exists(app / "bin" / name)) << name;
  EXPECT_EQ(test::read_file(app / "settings.json"), "{}");
  EXPECT_TRUE(executable(app / "bin" / "lumo-file-runner64"));
  EXPECT_TRUE(executable(app / "launch.sh"));
  // The relaunch is not waited for: the reply came before it ran.
  EXPECT_TRUE(test::record_lines(staging / "launch.record").empty());
  EXPECT_TRUE(victim.wait_for_exit(20s).has_value());
  for (int i = 0; i < 500 && test::record_lines(staging / "launch.record").empty(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(test::record_lines(staging / "launch.record"), std::vector<std::string>{"started "});
  EXPECT_TRUE(runner->child().running());
}

// Progress read while two installs run at once is always one whole row of one install.
TEST_F(InstallUploadTest, StatusPolledDuringInstallsNeverMixesRows) {
  start();
  const fs::path big_a = package({{"launch.sh", "a"}, {"data.bin", std::string(24 << 20, 'a')}});
  const fs::path big_b = package({{"launch.sh", "b"}, {"data.bin", std::string(24 << 20, 'b')}});
  std::atomic<int> running{2};
  // Installs run one at a time, so either side may be turned away as busy (409) while the other
  // installs; each keeps trying until its three installs have gone in.
  const auto install_three_times = [&](const std::string& query, const fs::path& zip) {
    int installed = 0;
    for (int attempt = 0; installed < 3 && attempt < 2000; ++attempt) {
      const int status = install(query, zip).status;
      if (status == 200) {
        ++installed;
      } else {
        EXPECT_EQ(status, 409);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    EXPECT_EQ(installed, 3) << query;
    --running;
  };
  std::thread a(install_three_times, "?appId=lumo-a", big_a);
  std::thread b(install_three_times, "?appId=lumo-b", big_b);
  const std::set<std::string> rows = {
      R"({"app_id":"","status":"idle","progress":0,"message":"Sẵn sàng"})",
      R"({"app_id":"lumo-a","status":"extracting","progress":60,"message":"Đang nhận file từ điện thoại và giải nén..."})",
      R"({"app_id":"lumo-b","status":"extracting","progress":60,"message":"Đang nhận file từ điện thoại và giải nén..."})",
      R"({"app_id":"lumo-a","status":"completed","progress":100,"message":"Cài đặt hoàn tất từ điện thoại!"})",
      R"({"app_id":"lumo-b","status":"completed","progress":100,"message":"Cài đặt hoàn tất từ điện thoại!"})",
  };
  std::set<std::string> seen;
  while (running > 0) {
    const std::string body = status_body();
    EXPECT_EQ(rows.count(body), 1u) << body;
    seen.insert(body);
  }
  a.join();
  b.join();
  EXPECT_GE(seen.size(), 2u);
  EXPECT_EQ(test::read_file(apps / "lumo-a" / "data.bin").size(), 24u << 20);
  EXPECT_EQ(test::read_file(apps / "lumo-b" / "launch.sh"), "b");
}

}  // namespace
}  // namespace lumo
