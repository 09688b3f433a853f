// The update check: the version rule, every reading rule of the catalog entry, and real curl runs
// against the HTTPS catalog stand-in for every way the server can fail.
#include "ops/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "catalog_standin.h"
#include "test_support.h"

namespace lumo {
namespace {

using Numbers = std::vector<std::uint32_t>;

TEST(ParseVersion, NumbersAndTheNewerRule) {
  const struct {
    std::string text;
    Numbers numbers;
    bool newer_than_current;
  } cases[] = {
      {"1.2.10", {1, 2, 10}, true},
      {"1.3", {1, 3}, true},
      {"1.2.2", {1, 2, 2}, false},
      {"1.2.2.0", {1, 2, 2, 0}, true},
      {"1.2.x", {1, 2}, false},
      {"2.0-beta", {2, 0}, true},
      {"V1.2.3", {2, 3}, true},
      {"", {}, false},
      {"1..2", {1, 2}, false},
      {"1.2.4294967296", {1, 2}, false},
      {"1.2.99999999999999999999999", {1, 2}, false},
      {"1.2.4294967295", {1, 2, 4294967295u}, true},
      {"1.2.0000000000000000000003", {1, 2, 3}, true},
      {"1.2.1", {1, 2, 1}, false},
      {"0.9.9.9", {0, 9, 9, 9}, false},
  };
  // is_newer_version gets the parsed numbers, so dropped parts change the comparison too: "V1.2.3"
  // loses its first part, parses as {2,3} and beats {1,2,2} on 2 > 1.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.numbers) << c.text;
    EXPECT_EQ(is_newer_version(parse_version(c.text), {1, 2, 2}), c.newer_than_current) << c.text;
  }
}

// Wraps one entry after an unrelated app whose version 9.9.9 would count as an update, so a case
// only passes when the reader picks the entry by id rather than by position or by the highest
// version.
std::string catalog_with(const std::string& entry) {
  return R"({"apps":[{"id":"other","version":"9.9.9"},)" + entry + "]}";
}

TEST(UpdateInfoFromCatalog, ReadingRules) {
  const struct {
    const char* name;
    std::string text;
    std::string latest;
    std::string url;
    std::string description;
    bool has_update;
  } cases[] = {
      {"full entry", catalog_with(R"({"id":"lumo-file","version":"1.3.0",
          "downloadUrl":"https://cdn.test/p.zip","description":"Faster"})"),
       "1.3.0", "https://cdn.test/p.zip", "Faster", true},
      {"relative URL",
       catalog_with(R"({"id":"lumo-file","version":"1.2.2","downloadUrl":"/d/x.zip"})"), "1.2.2",
       "https://cat.test/d/x.zip", "Bản nâng cấp tối ưu cho TrimUI", false},
      {"empty URL and no version",
       catalog_with(R"({"id":"lumo-file","downloadUrl":"","tagline":"T"})"), "1.2.1",
       "https://cat.test/downloads/lumo-file.zip", "T", false},
      {"URL not a string, version a number",
       catalog_with(R"({"id":"lumo-file","version":2,"downloadUrl":5})"), "1.2.1",
       "https://cat.test/downloads/lumo-file.zip", "Bản nâng cấp tối ưu cho TrimUI", false},
      {"other scheme kept as given",
       catalog_with(R"({"id":"lumo-file","downloadUrl":"http://x/p.zip"})"), "1.2.1",
       "http://x/p.zip", "Bản nâng cấp tối ưu cho TrimUI", false},
      {"description null hides the tagline",
       catalog_with(R"({"id":"lumo-file","version":"v1.2.3","description":null,"tagline":"T"})"),
       "v1.2.3", "https://cat.test/downloads/lumo-file.zip", "Bản nâng cấp tối ưu cho TrimUI",
       true},
      {"empty tagline", catalog_with(R"({"id":"lumo-file","version":"vv1.2.3","tagline":""})"),
       "vv1.2.3", "https://cat.test/downloads/lumo-file.zip", "", true},
      {"empty description", catalog_with(R"({"id":"lumo-file","version":"","description":""})"), "",
       "https://cat.test/downloads/lumo-file.zip", "", false},
      {"first of two wins",
       R"({"apps":[{"id":"Lumo-File","version":"5"},{"id":" lumo-file","version":"6"},
           {"id":"lumo-file","version":"1.0"},{"id":"lumo-file","version":"7.0"}]})",
       "1.0", "https://cat.test/downloads/lumo-file.zip", "Bản nâng cấp tối ưu cho TrimUI", false},
      {"white space after the document",
       catalog_with(R"({"id":"lumo-file","version":"1.2.2"})") + " \r\n\t", "1.2.2",
       "https://cat.test/downloads/lumo-file.zip", "Bản nâng cấp tối ưu cho TrimUI", false},
  };
  for (const auto& c : cases) {
    auto info = update_info_from_catalog(c.text, "cat.test");
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().message;
    EXPECT_EQ(info->current_version, "1.2.2") << c.name;
    EXPECT_EQ(info->latest_version, c.latest) << c.name;
    EXPECT_EQ(info->download_url, c.url) << c.name;
    EXPECT_EQ(info->description, c.description) << c.name;
    EXPECT_EQ(info->has_update, c.has_update) << c.name;
  }
}

// Text after the document, even a second document, makes the JSON itself invalid. A root without
// an "apps" array gives the list error. An array with no object whose id is the string "lumo-file"
// gives the not-found error; strings, array ids and name-only entries are skipped without any
// other error.
TEST(UpdateInfoFromCatalog, Failures) {
  const struct {
    std::string text;
    std::string error_start;
  } cases[] = {
      {"<html>Bad gateway</html>", "Dữ liệu danh mục JSON không hợp lệ: "},
      {R"({"apps":[]} x)", "Dữ liệu danh mục JSON không hợp lệ: "},
      {R"({"apps":[]}{})", "Dữ liệu danh mục JSON không hợp lệ: "},
      {"[]", "Không tìm thấy danh sách ứng dụng trong catalog"},
      {R"({"items":[]})", "Không tìm thấy danh sách ứng dụng trong catalog"},
      {R"({"apps":{"id":"lumo-file"}})", "Không tìm thấy danh sách ứng dụng trong catalog"},
      {R"({"apps":[]})", "Không tìm thấy gói lumo-file trong catalog"},
      {R"({"apps":["lumo-file",{"id":["lumo-file"]},{"name":"lumo-file"}]})",
       "Không tìm thấy gói lumo-file trong catalog"},
  };
  for (const auto& c : cases) {
    auto info = update_info_from_catalog(c.text, "cat.test");
    ASSERT_FALSE(info.ok()) << c.text;
    // rfind(prefix, 0) == 0 only checks that the message starts with the prefix, so any detail
    // after it is free.
    EXPECT_EQ(info.error().message.rfind(c.error_start, 0), 0u)
        << c.text << " -> " << info.error().message;
  }
}

// Unparsable text always gets one fixed message. The english flag changes only its tail, and a
// nonzero status adds " (HTTP n)", even for 200. Status 0 adds nothing.
TEST(UpdateInfoFromCatalog, TextThatIsNoJsonIsToldInOurOwnWords) {
  const struct {
    int http_status;
    bool english;
    std::string error;
  } cases[] = {
      {0, false, "Dữ liệu danh mục JSON không hợp lệ: máy chủ trả lời sai dạng"},
      {502, false, "Dữ liệu danh mục JSON không hợp lệ: máy chủ trả lời sai dạng (HTTP 502)"},
      {0, true, "Dữ liệu danh mục JSON không hợp lệ: bad answer from the server"},
      {200, true, "Dữ liệu danh mục JSON không hợp lệ: bad answer from the server (HTTP 200)"},
  };
  for (const auto& c : cases) {
    // Markup, garbage after a valid document and invalid UTF-8 bytes must all give the same
    // message.
    for (const char* text : {"<html>Bad gateway</html>", "{\"apps\":[]} x", "\xff\xfe{"}) {
      auto info = update_info_from_catalog(text, "cat.test", c.http_status, c.english);
      ASSERT_FALSE(info.ok()) << text;
      EXPECT_EQ(info.error().message, c.error) << text;
    }
  }
}

// Version 1.4.0 is newer than 1.2.2, and the relative URL shows whether the server's host was
// joined in.
const std::string kGoodCatalog =
    R"({"apps":[{"id":"lumo-file","version":"1.4.0","downloadUrl":"/downloads/lumo-file.zip"}]})";

// env is declared after server, so it is built from an existing server and destroyed before it.
class CheckAgainstStandIn : public ::testing::Test {
 protected:
  test::CatalogStandIn server;
  test::StandInEnvironment env{server};

  // Returns "succeeded" on success so the prefix checks in FailureRows fail, instead of reading
  // the error of an ok result.
  std::string error_of_check() {
    auto info = check_for_update();
    if (info.ok()) return "succeeded";
    return info.error().message;
  }
  // Request lines are compared whole, as "METHOD path scheme".
  bool saw(const std::string& line) {
    for (const auto& r : server.requests())
      if (r == line) return true;
    return false;
  }
};

TEST_F(CheckAgainstStandIn, CatalogAnswers) {
  server.set_catalog(kGoodCatalog);
  auto info = check_for_update();
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info->latest_version, "1.4.0");
  EXPECT_TRUE(info->has_update);
  EXPECT_EQ(info->download_url, "https://" + server.host() + "/downloads/lumo-file.zip");
  EXPECT_FALSE(saw("GET /api/v1/apps https"));
}

// Every rule leaves /catalog.json with no usable answer, so the check must fall back to the API,
// which holds the good catalog. The catalog's empty app list would give the not-found error if it
// were ever read.
TEST_F(CheckAgainstStandIn, ApiIsAskedWhenTheCatalogGivesNothing) {
  server.set_api_apps(kGoodCatalog);
  const struct {
    const char* name;
    std::string rule;  // for /catalog.json; "" = no file (a 404 page is an answer)
  } cases[] = {
      {"empty body", R"({"status":200,"body":""})"},
      {"cut short", R"({"short":3})"},
      {"closed without answer", R"({"close":true})"},
      {"redirect to plain http", R"({"redirect":")" + server.http_url("/catalog.json") + R"("})"},
  };
  server.set_catalog(R"({"apps":[]})");
  for (const auto& c : cases) {
    server.set_rule("/catalog.json", c.rule);
    auto info = check_for_update();
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().message;
    EXPECT_EQ(info->latest_version, "1.4.0") << c.name;
  }
  EXPECT_FALSE(saw("GET /catalog.json http")) << "followed a redirect to plain HTTP";
}

// The API's 2.0 differs from the catalog's 1.4.0, so the result proves the delayed catalog was
// given up and the API answered.
TEST_F(CheckAgainstStandIn, SlowCatalogTimesOutAndTheApiAnswers) {
  server.set_catalog(kGoodCatalog);
  server.set_api_apps(R"({"apps":[{"id":"lumo-file","version":"2.0"}]})");
  server.set_rule("/catalog.json", R"({"delay":30})");
  auto info = check_for_update();
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info->latest_version, "2.0");
}

// Only rows where neither address answers give the no-data message and ask the API. Once the
// catalog answers, even with a 502 page or JSON lacking apps or lumo-file, that error stands and
// the API is not asked.
TEST_F(CheckAgainstStandIn, FailureRows) {
  const std::string no_data = "Không nhận được dữ liệu từ " + server.host();
  const struct {
    const char* name;
    std::string catalog_rule;
    std::string api_rule;
    std::string catalog;
    std::string error_start;
    bool api_asked;
  } cases[] = {
      {"both empty", R"({"body":""})", R"({"body":""})", kGoodCatalog, no_data, true},
      {"both cut short", R"({"short":2})", R"({"short":2})", kGoodCatalog, no_data, true},
      {"both redirect to http", R"({"redirect":")" + server.http_url("/catalog.json") + R"("})",
       R"({"redirect":")" + server.http_url("/api/v1/apps") + R"("})", kGoodCatalog, no_data, true},
      {"not JSON, API not asked", R"({"status":502,"body":"<html>Bad gateway</html>"})", "{}",
       kGoodCatalog, "Dữ liệu danh mục JSON không hợp lệ: máy chủ trả lời sai dạng (HTTP 502)",
       false},
      {"no app list", "{}", "{}", R"({"app":[]})",
       "Không tìm thấy danh sách ứng dụng trong catalog", false},
      {"no lumo-file", "{}", "{}", R"({"apps":[{"id":"lumo-hub"}]})",
       "Không tìm thấy gói lumo-file trong catalog", false},
  };
  for (const auto& c : cases) {
    // Emptied for each row so requests from earlier rows are not seen by saw().
    test::write_file(server.root() / "requests.log", "");
    server.set_catalog(c.catalog);
    server.set_api_apps(kGoodCatalog);
    server.set_rule("/catalog.json", c.catalog_rule);
    server.set_rule("/api/v1/apps", c.api_rule);
    const std::string error = error_of_check();
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.name << ": " << error;
    // The JSON library's exception text must never reach the message.
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(saw("GET /api/v1/apps https"), c.api_asked) << c.name;
    EXPECT_FALSE(saw("GET /catalog.json http") || saw("GET /api/v1/apps http")) << c.name;
  }
}

// The copied curl settings lack the CA line and CURL_CA_BUNDLE is unset, so the server certificate
// cannot be verified. The check reports no data, and the server logs no request because the
// handshake fails first.
TEST_F(CheckAgainstStandIn, UntrustedCertificateIsNoAnswer) {
  server.set_catalog(kGoodCatalog);
  server.set_api_apps(kGoodCatalog);
  // The same address mapping, without the test CA.
  test::TempDir home;
  std::string rc = test::read_file(server.curl_home() / ".curlrc");
  // This relies on the cacert line being the first line; the assert below stops the test if it is
  // not.
  rc = rc.substr(rc.find('\n') + 1);  // drop the cacert line
  ASSERT_EQ(rc.find("cacert"), std::string::npos);
  test::write_file(home / ".curlrc", rc);
  test::ScopedEnv curl_home("CURL_HOME", home.path().string());
  test::ScopedEnv no_bundle("CURL_CA_BUNDLE", std::nullopt);
  EXPECT_EQ(error_of_check(), "Không nhận được dữ liệu từ " + server.host());
  EXPECT_TRUE(server.requests().empty()) << "a request went through the failed handshake";
}

// An unreachable server and a missing curl give different messages: an empty PATH leaves no tool
// to run and gives the network-error prefix. A host with ';' is only required to fail.
TEST(CheckForUpdate, UnreachableServerAndMissingTool) {
  // Every test program points the catalog at 127.0.0.1, where nothing answers.
  auto unreachable = check_for_update();
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().message, "Không nhận được dữ liệu từ 127.0.0.1");

  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  auto no_tool = check_for_update();
  ASSERT_FALSE(no_tool.ok());
  EXPECT_EQ(no_tool.error().message.rfind("Lỗi kết nối mạng: ", 0), 0u) << no_tool.error().message;

  test::ScopedEnv bad_host("LUMO_CATALOG_HOST", "x.test;id");
  EXPECT_FALSE(check_for_update().ok());
}

// Without env the check fails and nothing is sent. With the server, exactly one result arrives,
// and the worker takes at least 1500 ms even when the check succeeds.
TEST(UpdateCheckWorker, SendsOneResultOnSuccessAndNothingOnFailure) {
  auto failing = std::make_shared<Channel<UpdateInfo>>();
  // The join comes before try_receive, so the non-blocking receive sees everything the worker
  // sent.
  std::thread([failing] { update_check_worker(failing); }).join();
  EXPECT_FALSE(failing->try_receive().has_value());

  test::CatalogStandIn server;
  test::StandInEnvironment env(server);
  server.set_catalog(kGoodCatalog);
  auto channel = std::make_shared<Channel<UpdateInfo>>();
  const auto start = std::chrono::steady_clock::now();
  std::thread([channel] { update_check_worker(channel); }).join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  auto info = channel->try_receive();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->latest_version, "1.4.0");
  EXPECT_FALSE(channel->try_receive().has_value());
}

}  // namespace
}  // namespace lumo
