// The store's pieces in the test program itself: how catalog entries are read, the version rule,
// app cards against a fixture Apps folder, the built-in icons and which catalog answers are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/app_icons.h"
#include "store/catalog_entry.h"
#include "store/catalog_fetch.h"
#include "store/store_list.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Catalog server pairing a host name with the address it is pinned to; the fetch-command test
// below expects both in curl's --resolve argument.
const CatalogServer kServer{"catalog.lumo.test", "127.8.9.10"};

// Each entry's fields are flattened back into one JSON object, so defaults, key-group precedence
// and dropped entries are all checked by a single EXPECT_EQ per case.
TEST(CatalogEntry, StoreListReadingRules) {
  struct Case {
    const char* entry;
    const char* expected;  // the fields as JSON, or "null" for a dropped entry
  };
  // Traced from the rows: a lone id gets name equal to the id, badge "Kho App" and colour
  // "#06B6D4", and the id is trimmed (" lumo-wave\t" becomes "lumo-wave"). A present key ends its
  // group even when it holds null or a number, so "accentColor":null beats "themecolor" and yields
  // the default colour. Entries are dropped when the id is blank, non-string, missing or
  // "lumo-xxx", or when the entry is not an object.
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
  // SCOPED_TRACE tags any failure with the raw entry text, so the failing row can be found in the
  // table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto fields = read_store_entry(json::parse(c.entry));
    // Starts as JSON null, so a dropped entry compares equal to the expected "null".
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
    // Both sides are parsed JSON objects, so key order in the expected text does not matter, only
    // keys and values.
    EXPECT_EQ(got, json::parse(c.expected));
  }
}

// Pins how version text becomes numeric parts and how two part lists are ordered.
TEST(CatalogEntry, VersionListsAndOrder) {
  using Parts = std::vector<std::uint32_t>;
  // Traced rules: surrounding blanks and any run of leading lower-case "v" are dropped, but "V1.2"
  // gives {0, 2}, so upper-case V is not stripped. Each dot-separated piece keeps only its leading
  // digits ("2beta" is 2, "x" is 0). Empty pieces ("1..2", "2.") read 0, a piece past 32 bits
  // ("4294967296" or twenty nines) reads 0 rather than wrapping, and empty text gives {0}.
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
  // Both sides go through parse_app_version first, so every ordering check inherits the parsing
  // rules above.
  const auto order = [](const char* a, const char* b) {
    return compare_app_versions(parse_app_version(a), parse_app_version(b));
  };
  EXPECT_EQ(order("v1.2.0", "1.2"), std::strong_ordering::equal);
  // Parts compare as numbers, not text: at the second part 10 > 2 decides, before the third part
  // is looked at.
  EXPECT_EQ(order("1.10", "1.2.9"), std::strong_ordering::greater);
  EXPECT_EQ(order("1.2.0.1", "1.2"), std::strong_ordering::greater);
  EXPECT_EQ(order("0.9", "1"), std::strong_ordering::less);
  EXPECT_EQ(order("", "0.0"), std::strong_ordering::equal);
}

// The card's install fields come from the fixture Apps folder. A folder with version.json or
// config.json yields its version, one with only launch.sh is installed but versionless, and one
// with only package.json counts as not installed.
TEST(StoreCards, InstallStateAndUpdates) {
  test::TempDir tmp;
  const fs::path apps = tmp / "Apps";
  // Creates the app's folder before writing, because each file sits in a folder that does not
  // exist yet.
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
  // Traced: an update is offered only when the catalog version is non-empty and compares greater
  // than the installed one, and an installed app with no version has an update for any non-empty
  // catalog version. lumo-file reports "1.2.2" with only launch.sh present. Ids containing "/" or
  // ".." read as not installed, even when they would reach a real folder.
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
    // The icon argument has no bearing on the three install fields checked here.
    const json card = store_app_entry(apps, fields, app_icon_svg(c.id));
    EXPECT_EQ(card["is_installed"], c.installed);
    EXPECT_EQ(card["installed_version"], c.installed_version);
    EXPECT_EQ(card["has_update"], c.has_update);
  }
}

// dump() writes the keys of this JSON object in sorted order, so the expected string pins both key
// spelling and values. That spelling mixes camelCase (downloadUrl, iconUrl) with snake_case, and
// badge_bg is the colour with "26" appended.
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
  // A folder that does not exist makes the app read as not installed, so installed_version is null
  // and has_update false.
  const json card = store_app_entry("/nonexistent-apps", fields, "<svg/>");
  EXPECT_EQ(card.dump(),
            R"({"accent_color":"#A1B2C3","badge":"Mới","badge_bg":"#A1B2C326",)"
            R"("badge_color":"#A1B2C3","downloadUrl":"https://x/c.zip","has_update":false,)"
            R"("iconUrl":"https://x/i.png","icon_svg":"<svg/>","id":"lumo-cine",)"
            R"("installed_version":null,"is_installed":false,"name":"Cine","size":"12 MB",)"
            R"("tagline":"Phim","version":"2.0"})");
}

// Each listed built-in id must get its own 22-by-22 SVG drawn with currentColor strokes, and only
// lumo-reel is filled. Any other id, including upper-case "LUMO-HUB" and the empty string, gets
// one shared fallback, so the lookup is case-sensitive.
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
    // string_view comparison is by characters, so this checks that the icon texts differ, not just
    // their addresses.
    for (const std::string_view other : seen) EXPECT_NE(svg, other);
    seen.push_back(svg);
  }
  const std::string_view layers = app_icon_svg("someone-else");
  for (const std::string_view other : seen) EXPECT_NE(layers, other);
  EXPECT_EQ(app_icon_svg("LUMO-HUB"), layers);
  EXPECT_EQ(app_icon_svg(""), layers);
}

// An answer is taken only when the whole text is one JSON object whose "apps" is an array;
// surrounding whitespace and extra keys are allowed. Trailing text, a second document, a non-array
// or null "apps", HTML, invalid UTF-8 and embedded NUL bytes all reject it.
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

// The same bytes go to Apps/catalog.json and Apps/lumo-file/remote_catalog.json, with missing
// parent folders created ("deep" does not exist beforehand). The second call shows that text which
// is not a catalog object is still written as given, whitespace and CRLF included.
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
  // Only the cache file and the lumo-file folder may remain, so a replacement leaves no temporary
  // file beside catalog.json.
  EXPECT_EQ(names, (std::vector<std::string>{"catalog.json", "lumo-file"}));  // no leftovers
}

// The fetch must pin the catalog host to the server's address on port 443, use a 2 s connect and 4
// s total limit, and allow only https. It must leave out -L (follow redirects) and -k (skip
// certificate checks).
TEST(CatalogAnswers, FetchCommandPinsTheHostAndRefusesRedirects) {
  const auto argv = catalog_fetch_command(kServer, "https://catalog.lumo.test/api/v1/apps");
  // Joining with a trailing space after every argument lets each find() anchor on whole arguments,
  // so "--proto =https " cannot match a longer value.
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

}  // namespace
}  // namespace lumo
