/*
 * Tests how the language setting is read from and written to settings.json in the folder named by
 * LUMO_APP_DIR. language_is_english judges a file's text, and read_language_setting applies the
 * same rule to the file found through read_device_paths. toggle_language flips the caller's flag,
 * returns a message in the new language and rewrites the file. Each test points LUMO_APP_DIR at
 * its own temporary folder, so no test sees another's file.
 */
#include "model/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "device_paths.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Only a single JSON object whose "language" value is exactly the string "en" reads as English.
// Whitespace around it and other keys are allowed. Case changes, padding, a non-string value,
// trailing data, a byte order mark and invalid UTF-8 are all refused.
TEST(LanguageSetting, ReadingRule) {
  using namespace std::string_literals;
  struct {
    std::string contents;
    bool english;
  } const cases[] = {
      {R"({"language":"en"})", true},
      {" \n{ \"language\" : \"en\" }\r\n\t", true},
      {R"({"theme":"dark","language":"en"})", true},
      {R"({"language":"vi"})", false},
      {R"({"language":"EN"})", false},
      {R"({"language":"en "})", false},
      {R"({"language":["en"]})", false},
      {R"(["en"])", false},
      {R"({"language":"en"} x)", false},
      {R"({"language":"en"}{})", false},
      {R"({"Language":"en"})", false},
      {"\xEF\xBB\xBF{\"language\":\"en\"}", false},
      {"{\"language\":\"en\",\"x\":\"\xFF\"}", false},
      {"", false},
      {"en", false},
      // The whole file counts, not the text before a NUL byte.
      {"{\"language\":\"en\"}\0not json"s, false},
      {"{\"language\":\"en\"}\0"s, false},
      // A number too large for a double is no usable value: the file reads as unparsable.
      {R"({"language":"en","n":1e400})", false},
  };
  test::TempDir dir;
  // The settings file lies directly in LUMO_APP_DIR, so each case's write is what the reader sees.
  test::ScopedEnv app("LUMO_APP_DIR", dir.path().native());
  EXPECT_EQ(settings_path(read_device_paths()), dir / "settings.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    // The text rule and the file reader are checked on the same contents, so the two must agree
    // case by case.
    EXPECT_EQ(language_is_english(c.contents), c.english);
    test::write_file(dir / "settings.json", c.contents);
    EXPECT_EQ(read_language_setting(read_device_paths()), c.english);
  }
}

TEST(LanguageSetting, MissingFileIsVietnameseAndNotCreated) {
  test::TempDir dir;
  test::ScopedEnv app("LUMO_APP_DIR", dir.path().native());
  // A false result means the setting is not English: a missing file and a folder with the file's
  // name are both read that way.
  EXPECT_FALSE(read_language_setting(read_device_paths()));
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
  fs::create_directories(dir / "settings.json");  // a folder of that name
  EXPECT_FALSE(read_language_setting(read_device_paths()));
}

TEST(LanguageSetting, ToggleWritesExactlyTheLanguageKey) {
  test::TempDir dir;
  test::ScopedEnv app("LUMO_APP_DIR", dir.path().native());
  test::write_file(dir / "settings.json", R"({"language":"en","theme":"dark"})");
  bool english = read_language_setting(read_device_paths());
  ASSERT_TRUE(english);
  // Each message is in the language being switched to. The flag is changed in place.
  EXPECT_EQ(toggle_language(english, read_device_paths()),
            "Đã đổi ngôn ngữ sang: Tiếng Việt (Mặc định)");
  EXPECT_FALSE(english);
  // The file is rewritten to hold only the language key, so the "theme" key is dropped.
  EXPECT_EQ(test::read_file(dir / "settings.json"), R"({"language":"vi"})");
  EXPECT_FALSE(read_language_setting(read_device_paths()));
  EXPECT_EQ(toggle_language(english, read_device_paths()), "Switched language to: English");
  EXPECT_TRUE(english);
  EXPECT_EQ(test::read_file(dir / "settings.json"), R"({"language":"en"})");
  EXPECT_TRUE(read_language_setting(read_device_paths()));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left
}

TEST(LanguageSetting, ToggleWithoutAppFolderStillSwitches) {
  test::TempDir dir;
  test::ScopedEnv app("LUMO_APP_DIR", (dir / "missing" / "app").native());
  bool english = false;
  // With no app folder the flag still flips and the message is returned, but nothing is written
  // and no folder is created.
  EXPECT_EQ(toggle_language(english, read_device_paths()), "Switched language to: English");
  EXPECT_TRUE(english);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(read_language_setting(read_device_paths()));
}

}  // namespace
}  // namespace lumo
