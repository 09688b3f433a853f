// The app store tests' real runner: started against the HTTPS catalog stand-in with a search path
// of chosen download tools, and the requests the store tests send it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalog_standin.h"
#include "runner_process.h"
#include "test_support.h"

namespace lumo::store_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kStarted = R"({"message":"Installation started","success":true})";

// A search path holding only `tools` (links to the machine's), so a test decides which download
// tools the runner finds.
inline fs::path tool_folder(const fs::path& folder, const std::vector<std::string>& tools) {
  fs::create_directories(folder);
  for (const std::string& tool : tools) {
    const auto found = test::run_command({"/bin/sh", "-c", "command -v " + tool});
    if (found.exit_code != 0) throw std::runtime_error("no " + tool + " on this machine");
    fs::create_symlink(found.out.substr(0, found.out.find('\n')), folder / tool);
  }
  return folder;
}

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
    const std::vector<std::string> own = env;
    for (const std::string& kv : server->env()) env.push_back(kv);
    env.push_back("PATH=" +
                  tool_folder(world / "curl-bin", {"curl", "unzip", "chmod", "grep"}).string());
    // Entries given by the test come last and win.
    env.insert(env.end(), own.begin(), own.end());
    runner = test::RunnerProcess::start(scratch.path(), root, env);
    ASSERT_TRUE(runner && runner->child().running()) << runner->child().stderr_text();
  }

  json store_list() {
    const test::CurlReply r =
        test::curl_request("GET", runner->url("/api/v1/apps"), scratch.path());
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("application/json; charset=utf-8"), std::string::npos);
    return json::parse(r.body, nullptr, false);
  }

  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const json& card : store_list()) ids.push_back(card.value("id", "?"));
    return ids;
  }

  test::CurlReply post(const std::string& path, const std::string& body) {
    return test::curl_send_body("POST", runner->url(path), body, scratch.path());
  }

  json install_status() {
    return json::parse(
        test::curl_request("GET", runner->url("/api/v1/install-status"), scratch.path()).body,
        nullptr, false);
  }

  // Starts an install and waits for its last status row.
  json install(const json& request) {
    const test::CurlReply r = post("/api/v1/install", request.dump());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kStarted);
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
    for (const std::string& line : server->requests())
      if (line.ends_with(" http")) return true;
    return false;
  }
};

}  // namespace lumo::store_test
