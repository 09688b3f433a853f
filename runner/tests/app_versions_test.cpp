// Installed apps and version records on a fixture card: which folders count, the names and
// versions they show, version.json after installs, the cached catalog, and the install-status
// record.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "install/install_status.h"
#include "store/app_versions.h"
#include "store/catalog_cache.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test a fresh card with an empty Apps folder; put writes a file below Apps, creating
// its folders.
class AppVersionsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path root = tmp / "SDCARD";
  fs::path apps = root / "Apps";

  void SetUp() override { fs::create_directories(apps); }

  void put(const fs::path& relative, const std::string& text) {
    fs::create_directories((apps / relative).parent_path());
    test::write_file(apps / relative, text);
  }
};

TEST_F(AppVersionsTest, InstalledListNamesDescriptionsAndVersions) {
  put("only-launch/launch.sh", "#!/bin/sh\n");
  put("labelled/config.json", R"({"label":"Label","name":"Name","description":"Desc"})");
  put("named/config.json", R"({"name":"Name only","version":"2.0"})");
  // A label that is not a string is ignored, and so is the name beside it, so the folder name is
  // shown.
  put("numeric-label/config.json", R"({"label":7,"name":"Ignored"})");
  // An unreadable config.json keeps the version from version.json but not its name.
  put("broken-config/config.json", "{not json");
  put("broken-config/version.json", R"({"name":"Hidden by broken config","version":"3.1"})");
  // Versions are trimmed, and version.json may supply the name.
  put("version-name/version.json", R"({"name":"From version","version":" 4.5 "})");
  // A blank version in version.json falls back to the one in config.json.
  put("blank-version/version.json", R"({"version":"   "})");
  put("blank-version/config.json", R"({"version":"1.9"})");
  put("from-package/launch.sh", "");
  put("from-package/package.json", R"({"version":"0.3.0"})");
  // The lumo-file app is listed with version 1.2.2 whatever its version.json says.
  put("lumo-file/version.json", R"({"version":"9.9.9"})");
  // Hidden folders, lumo- folders other than lumo-file, folders with no marker file and plain
  // files are all absent from the expected list.
  put(".hidden/launch.sh", "");
  put("lumo-xxx/launch.sh", "");
  put("no-marker/readme.txt", "");
  put("plain-file", "");
  fs::create_directories(apps / "linked-target");
  test::write_file(apps / "linked-target" / "launch.sh", "");
  // A link to a folder counts as an app under the link's own name, beside its target.
  fs::create_directory_symlink(apps / "linked-target", apps / "a-link");

  const json list = list_local_apps(apps);
  // Rows come sorted by id, with an empty description and a null version when nothing supplies
  // them.
  const json expected = json::parse(R"([
    {"description":"","id":"a-link","is_installed":true,"name":"a-link","version":null},
    {"description":"","id":"blank-version","is_installed":true,"name":"blank-version","version":"1.9"},
    {"description":"","id":"broken-config","is_installed":true,"name":"broken-config","version":"3.1"},
    {"description":"","id":"from-package","is_installed":true,"name":"from-package","version":"0.3.0"},
    {"description":"Desc","id":"labelled","is_installed":true,"name":"Label","version":null},
    {"description":"","id":"linked-target","is_installed":true,"name":"linked-target","version":null},
    {"description":"","id":"lumo-file","is_installed":true,"name":"lumo-file","version":"1.2.2"},
    {"description":"","id":"named","is_installed":true,"name":"Name only","version":"2.0"},
    {"description":"","id":"numeric-label","is_installed":true,"name":"numeric-label","version":null},
    {"description":"","id":"only-launch","is_installed":true,"name":"only-launch","version":null},
    {"description":"","id":"version-name","is_installed":true,"name":"From version","version":"4.5"}
  ])");
  EXPECT_EQ(list, expected) << list.dump(1);
  // The reply form: compact, keys in byte order.
  EXPECT_EQ(
      list[4].dump(),
      R"({"description":"Desc","id":"labelled","is_installed":true,"name":"Label","version":null})");
  // A missing Apps folder gives an empty array, not a failure.
  EXPECT_EQ(list_local_apps(root / "missing"), json::array());
}

TEST_F(AppVersionsTest, VersionFileKeepsOtherKeysAndFallsBack) {
  struct Case {
    std::string name;
    std::string old_file;  // empty: no version.json
    // The version passed in; when it is blank or absent the catalog is asked, then the app's
    // config, then 1.0.0 is used.
    std::optional<std::string> given;
    std::string catalog;        // Apps/catalog.json, empty: none
    std::string other_file;     // config.json of the app, empty: none
    std::string expected_file;  // the whole new version.json
  };
  // The expected files show the written form: keys sorted, a two-space indent, no final newline,
  // and id always set to the folder's id.
  const std::vector<Case> cases = {
      {"keeps keys", R"({"name":"Reel","author":"A","id":"old","version":"0.1"})", " 2.0 ", "", "",
       "{\n  \"author\": \"A\",\n  \"id\": \"app\",\n  \"name\": \"Reel\",\n  \"version\": "
       "\"2.0\"\n}"},
      {"array replaced", "[1,2]", "1.1", "", "",
       "{\n  \"id\": \"app\",\n  \"version\": \"1.1\"\n}"},
      {"text replaced", "hello", "1.1", "", "", "{\n  \"id\": \"app\",\n  \"version\": \"1.1\"\n}"},
      {"catalog version, first match untrimmed", "", std::nullopt,
       R"({"apps":[{"id":"other","version":"5"},{"id":"app","version":7},{"id":"app","version":" 3.0"},{"id":"app","version":"4.0"}]})",
       "", "{\n  \"id\": \"app\",\n  \"version\": \" 3.0\"\n}"},
      {"empty catalog version leads to the installed one", "", std::nullopt,
       R"({"apps":[{"id":"app","version":""},{"id":"app","version":"9"}]})", R"({"version":"1.4"})",
       "{\n  \"id\": \"app\",\n  \"version\": \"1.4\"\n}"},
      {"nothing known", "", "  ", "", "", "{\n  \"id\": \"app\",\n  \"version\": \"1.0.0\"\n}"},
  };
  // Each case starts from an empty Apps folder, so no catalog or config from the case before leaks
  // in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    fs::create_directories(apps);
    const fs::path app = apps / "app";
    if (!c.old_file.empty()) put("app/version.json", c.old_file);
    if (!c.catalog.empty()) put("catalog.json", c.catalog);
    if (!c.other_file.empty()) put("app/config.json", c.other_file);
    write_app_version_file(app, "app", root, c.given);
    EXPECT_EQ(test::read_file(app / "version.json"), c.expected_file);
  }
  // The file app reports its own version when nothing else is given; the folder is created.
  write_app_version_file(apps / "lumo-file", "lumo-file", root, std::nullopt);
  EXPECT_EQ(test::read_file(apps / "lumo-file" / "version.json"),
            "{\n  \"id\": \"lumo-file\",\n  \"version\": \"1.2.2\"\n}");
  // No temporary file stays beside it.
  for (const auto& entry : fs::directory_iterator(apps / "lumo-file"))
    EXPECT_EQ(entry.path().filename(), "version.json");
}

// Cached catalogs are tried in the order Apps/catalog.json, lumo-file/remote_catalog.json,
// lumo-bazaar/catalog.json; a file with no apps, or one that is not JSON, is passed over.
TEST_F(AppVersionsTest, CachedCatalogOrder) {
  // With none of the files present, nothing is returned.
  EXPECT_FALSE(load_cached_catalog(apps));
  put("lumo-bazaar/catalog.json", R"({"apps":[{"id":"bazaar"}]})");
  EXPECT_EQ(load_cached_catalog(apps)->at(0)["id"], "bazaar");
  put("lumo-file/remote_catalog.json", R"({"apps":[{"id":"remote"}]})");
  EXPECT_EQ(load_cached_catalog(apps)->at(0)["id"], "remote");
  put("catalog.json", R"({"apps":[]})");  // empty: the next one is asked
  EXPECT_EQ(load_cached_catalog(apps)->at(0)["id"], "remote");
  put("catalog.json", R"({"apps":[{"id":"first"}]})");
  EXPECT_EQ(load_cached_catalog(apps)->at(0)["id"], "first");
  put("catalog.json", "not json");
  EXPECT_EQ(load_cached_catalog(apps)->at(0)["id"], "remote");
}

// A fresh record is idle with progress 0; each step sets status, progress and message together,
// and a step given no app id keeps the one before.
TEST(InstallStatusTest, StepsSetWholeRowsAndKeepFieldOrder) {
  InstallStatus status;
  EXPECT_EQ(install_status_json(install_status_snapshot(status)),
            R"({"app_id":"","status":"idle","progress":0,"message":"Sẵn sàng"})");
  set_install_step(status, InstallStep::UploadReceived, "lumo-reel");
  EXPECT_EQ(install_status_json(install_status_snapshot(status)),
            R"({"app_id":"lumo-reel","status":"extracting","progress":60,)"
            R"("message":"Đang nhận file từ điện thoại và giải nén..."})");
  set_install_step(status, InstallStep::UploadInstalled);
  EXPECT_EQ(install_status_json(install_status_snapshot(status)),
            R"({"app_id":"lumo-reel","status":"completed","progress":100,)"
            R"("message":"Cài đặt hoàn tất từ điện thoại!"})");
  // DownloadFailed names no app, so the x from DownloadStarts stays while the rest of the row is
  // replaced.
  set_install_step(status, InstallStep::DownloadStarts, "x");
  set_install_step(status, InstallStep::DownloadFailed);
  const InstallStatusRecord failed = install_status_snapshot(status);
  EXPECT_EQ(failed.app_id, "x");
  EXPECT_EQ(failed.status, "error");
  EXPECT_EQ(failed.progress, 0u);
  EXPECT_EQ(failed.message,
            "Tải thất bại. Vui lòng kiểm tra kết nối internet của máy TrimUI hoặc chọn Cài qua 4G "
            "ĐT.");
}

}  // namespace
}  // namespace lumo
