/*
 * Tests for how the favorites list is stored. The list is loaded from a JSON file in the app
 * folder of a card that lives in a temporary directory. When the file is missing, empty or
 * rejected, the defaults are written in its place, and a rejected file with content is kept beside
 * them byte for byte. The tests also cover the array and object forms the loader accepts, the
 * pretty form that is written, toggling by exact path text, and how the file's location is chosen.
 * Each fixture sets both environment variables before any read_device_paths call, so every load
 * and save uses those folders.
 */
#include "model/favorites.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "device_paths.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// An SD card in a temporary folder with the app folder present.
class FavoritesFile : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir must come before the paths built from it,
  // and the paths before the ScopedEnv members that read them.
  test::TempDir dir;
  fs::path card = dir / "SDCARD";
  fs::path app = card / "Apps" / "lumo-file";
  fs::path file = app / "favorites.json";
  fs::path invalid_copy = app / "favorites.json.invalid";
  // The variables are set while the fixture is built, before SetUp and before any
  // read_device_paths call in a test body.
  test::ScopedEnv card_env{"LUMO_SDCARD_ROOT", card.native()};
  test::ScopedEnv app_env{"LUMO_APP_DIR", app.native()};

  // Only the app folder is created; favorites.json stays absent, so a test starts from the
  // missing-file case unless it writes one.
  void SetUp() override { fs::create_directories(app); }

  // The exact bytes the defaults are saved as: seven objects with two-space indentation, keys in
  // name, path, is_dir order, and every path built from the card root. Comparisons against it are
  // byte for byte.
  std::string defaults_text() const {
    const std::string root = card.native();
    return "[\n"
           "  {\n    \"name\": \"SD Card Root\",\n    \"path\": \"" +
           root +
           "\",\n    \"is_dir\": true\n  },\n"
           "  {\n    \"name\": \"GBA Games\",\n    \"path\": \"" +
           root +
           "/Roms/GBA\",\n    \"is_dir\": true\n  },\n"
           "  {\n    \"name\": \"Super Nintendo\",\n    \"path\": \"" +
           root +
           "/Roms/SFC\",\n    \"is_dir\": true\n  },\n"
           "  {\n    \"name\": \"PlayStation\",\n    \"path\": \"" +
           root +
           "/Roms/PS\",\n    \"is_dir\": true\n  },\n"
           "  {\n    \"name\": \"RetroArch Saves\",\n    \"path\": \"" +
           root +
           "/RetroArch/.retroarch/saves\",\n    \"is_dir\": true\n  },\n"
           "  {\n    \"name\": \"Boxart & Screenshots\",\n    \"path\": \"" +
           root +
           "/Imgs\",\n    \"is_dir\": true\n  },\n"
           "  {\n    \"name\": \"Downloads\",\n    \"path\": \"" +
           root +
           "/Downloads\",\n    \"is_dir\": true\n  }\n"
           "]";
  }
};

TEST_F(FavoritesFile, DefaultsWrittenWhenFileIsMissingInvalidOrEmpty) {
  using namespace std::string_literals;
  // The "s" suffix on the last two cases builds std::string values that keep their embedded NUL
  // bytes; a plain character pointer would end the contents at the first NUL.
  struct {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no file
  } const cases[] = {
      {"missing", std::nullopt},
      {"empty array", "[]"},
      {"empty file", ""},
      {"one object lacks is_dir",
       R"([{"name":"A","path":"/a","is_dir":true},{"name":"B","path":"/b"}])"},
      {"repeated key", R"([{"name":"A","name":"B","path":"/a","is_dir":true}])"},
      {"number for is_dir", R"([{"name":"A","path":"/a","is_dir":1}])"},
      {"wrong type for name", R"([{"name":null,"path":"/a","is_dir":true}])"},
      {"key names are case-sensitive", R"([{"Name":"A","path":"/a","is_dir":true}])"},
      {"fourth array value", R"([["A","/a",true,1]])"},
      {"short array", R"([["A","/a"]])"},
      {"array value types", R"([["A",true,"/a"]])"},
      {"top-level object", R"({"name":"A","path":"/a","is_dir":true})"},
      {"trailing text", R"([["A","/a",true]] x)"},
      {"scalar element", R"([["A","/a",true], 5])"},
      {"byte-order mark", "\xEF\xBB\xBF[[\"A\",\"/a\",true]]"},
      {"invalid utf-8", "[[\"A\xFF\",\"/a\",true]]"},
      {"not json", "favorites"},
      {"text after a NUL byte", "[[\"A\",\"/x\",true]]\0junk {"s},
      {"NUL inside a name", "[[\"A\0\",\"/x\",true]]"s},
  };
  // Both files are removed first, because the previous case leaves the rewritten defaults behind
  // and possibly an .invalid copy as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    fs::remove(invalid_copy);
    if (c.contents) test::write_file(file, *c.contents);
    auto items = load_favorites(read_device_paths());
    EXPECT_EQ(items, default_favorites(read_device_paths()));
    EXPECT_EQ(items.size(), 7u);
    // Loading itself rewrites the file in the serialized default form; the test never saves
    // explicitly.
    EXPECT_EQ(test::read_file(file), defaults_text());
    // A file with content the defaults replace is kept beside them, byte for byte.
    const bool worth_keeping = c.contents && *c.contents != "" && *c.contents != "[]";
    EXPECT_EQ(fs::exists(invalid_copy), worth_keeping);
    if (worth_keeping) {
      EXPECT_EQ(test::read_file(invalid_copy), *c.contents);
    }
  }
}

// Each accepted input is returned as parsed, and the file on disk is left exactly as written.
TEST_F(FavoritesFile, AcceptedFormsLoadUnchanged) {
  struct {
    const char* name;
    std::string contents;
    std::vector<FavoriteItem> expected;
  } const cases[] = {
      {"array form", R"([["A","/mnt/SDCARD/A",true]])", {{"A", "/mnt/SDCARD/A", true}}},
      {"keys in any order, extra keys skipped",
       R"( [ {"is_dir":false,"icon":{"x":[1,{"y":2}]},"path":"/p","name":"N","name2":[]} ] )"
       "\n\t\r",
       {{"N", "/p", false}}},
      {"mixed forms and duplicates kept",
       R"([["A","/a",true],{"name":"B","path":"/a","is_dir":false},["A","/a",true]])",
       {{"A", "/a", true}, {"B", "/a", false}, {"A", "/a", true}}},
      {"escapes and non-ASCII",
       R"([["Tr\u00f2 ch\u01a1i \"x\"","/Tr\u00f2",true]])",
       {{"Trò chơi \"x\"", "/Trò", true}}},
      {"a skipped key's value may be any number",
       R"([{"name":"A","path":"/a","is_dir":true,"n":1e400,"m":-1e999,"k":)"
       R"(123456789012345678901234567890e300,"u":1e-400}])",
       {{"A", "/a", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(file, c.contents);
    EXPECT_EQ(load_favorites(read_device_paths()), c.expected);
    EXPECT_EQ(test::read_file(file), c.contents);  // loading never rewrites a good file
  }
}

TEST_F(FavoritesFile, WrittenForm) {
  // An empty list is written as "[]" on one line, not in the multi-line bracketed form.
  EXPECT_EQ(serialize_favorites({}), "[]");
  EXPECT_EQ(serialize_favorites({{"Trò \"chơi\"\n", "/a\\b", false}}),
            "[\n  {\n    \"name\": \"Trò \\\"chơi\\\"\\n\",\n    \"path\": \"/a\\\\b\",\n"
            "    \"is_dir\": false\n  }\n]");
  // The array form and extra keys come back in the object form at the next save.
  test::write_file(file,
                   R"([["A","/x/A",true],{"icon":"i","name":"B","path":"/x/B","is_dir":false}])");
  auto items = load_favorites(read_device_paths());
  // toggle_favorite saves the whole list, so adding C also rewrites A and B in object form and
  // drops B's "icon" key.
  toggle_favorite(items, "/x/C", "C", true, read_device_paths());
  EXPECT_EQ(test::read_file(file),
            "[\n  {\n    \"name\": \"A\",\n    \"path\": \"/x/A\",\n    \"is_dir\": true\n  },\n"
            "  {\n    \"name\": \"B\",\n    \"path\": \"/x/B\",\n    \"is_dir\": false\n  },\n"
            "  {\n    \"name\": \"C\",\n    \"path\": \"/x/C\",\n    \"is_dir\": true\n  }\n]");
  // Parsing the saved text gives back the in-memory list, C included.
  EXPECT_EQ(parse_favorites(test::read_file(file)), items);
}

TEST_F(FavoritesFile, ToggleAddsAndRemovesByPathText) {
  std::vector<FavoriteItem> items = {
      {"A", "/x/A", true}, {"B", "/x/B", false}, {"A2", "/x/A", true}};
  // Only the first item whose path matches is removed; the duplicate A2 stays. The name and is_dir
  // passed are not used, and false signals a removal.
  EXPECT_FALSE(toggle_favorite(items, "/x/A", "ignored", false, read_device_paths()));
  EXPECT_EQ(items, (std::vector<FavoriteItem>{{"B", "/x/B", false}, {"A2", "/x/A", true}}));
  // This call removes A2, the remaining "/x/A" entry, so the next call finds no match.
  EXPECT_FALSE(toggle_favorite(items, "/x/A", "A", true, read_device_paths()));
  // With no "/x/A" left, the item is appended with the given name and is_dir, and the call returns
  // true.
  EXPECT_TRUE(toggle_favorite(items, "/x/A", "A", true, read_device_paths()));
  EXPECT_EQ(items, (std::vector<FavoriteItem>{{"B", "/x/B", false}, {"A", "/x/A", true}}));

  // Toggling a pinned path twice moves it to the end; an unpinned one twice leaves the list alone.
  EXPECT_FALSE(toggle_favorite(items, "/x/B", "B", false, read_device_paths()));
  // B was removed by the previous call, so adding it back appends it after A.
  EXPECT_TRUE(toggle_favorite(items, "/x/B", "B", false, read_device_paths()));
  EXPECT_EQ(items, (std::vector<FavoriteItem>{{"A", "/x/A", true}, {"B", "/x/B", false}}));
  // Adding and then removing New leaves the list as it was before.
  EXPECT_TRUE(toggle_favorite(items, "/x/New", "New", false, read_device_paths()));
  EXPECT_FALSE(toggle_favorite(items, "/x/New", "New", false, read_device_paths()));
  EXPECT_EQ(items, (std::vector<FavoriteItem>{{"A", "/x/A", true}, {"B", "/x/B", false}}));

  // The comparison is on the text: a trailing separator makes another item.
  EXPECT_TRUE(toggle_favorite(items, "/x/A/", "A", true, read_device_paths()));
  // "/x/A/" differs from "/x/A" as text, so it is added as a third item.
  EXPECT_EQ(items.size(), 3u);
  // Bytes that are not UTF-8 are stored replaced.
  EXPECT_TRUE(toggle_favorite(items, std::string("/x/bad\xff"), "bad", false, read_device_paths()));
  // The 0xFF byte is stored as the three-byte UTF-8 replacement character.
  EXPECT_EQ(items.back().path, "/x/bad\xEF\xBF\xBD");
  // The file on disk equals the list in memory, showing that each toggle saves.
  EXPECT_EQ(parse_favorites(test::read_file(file)), items);
}

// After a save, the app folder holds only favorites.json; nothing written on the way is left
// behind.
TEST_F(FavoritesFile, SaveLeavesNoTemporaryFilesBehind) {
  auto items = load_favorites(read_device_paths());
  toggle_favorite(items, "/x", "x", true, read_device_paths());
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(app)) names.push_back(item.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"favorites.json"});
}

// The app folder is never created here, so favorites_path falls back to a relative
// "favorites.json" in the current working directory.
TEST(FavoritesPath, WorkingFolderWhenAppFolderIsMissing) {
  test::TempDir dir;
  test::ScopedEnv card("LUMO_SDCARD_ROOT", (dir / "card").native());
  test::ScopedEnv app("LUMO_APP_DIR", (dir / "card" / "Apps" / "lumo-file").native());
  fs::create_directories(dir / "work");
  const fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process; it is restored before the file is read
  // back by its absolute path.
  fs::current_path(dir / "work");
  EXPECT_EQ(favorites_path(read_device_paths()), fs::path("favorites.json"));
  test::write_file(dir / "work" / "favorites.json", R"([["W","/w",false]])");
  auto items = load_favorites(read_device_paths());
  EXPECT_EQ(items, (std::vector<FavoriteItem>{{"W", "/w", false}}));
  toggle_favorite(items, "/v", "V", true, read_device_paths());
  fs::current_path(old_cwd);
  EXPECT_EQ(parse_favorites(test::read_file(dir / "work" / "favorites.json")), items);
  // Loading and saving in the fallback location create neither the card folder nor the app folder.
  EXPECT_FALSE(fs::exists(dir / "card"));

  // Once the app folder exists, it is used.
  fs::create_directories(dir / "card" / "Apps" / "lumo-file");
  // The path is chosen from what exists at each call, so creating the app folder later switches to
  // it.
  EXPECT_EQ(favorites_path(read_device_paths()),
            dir / "card" / "Apps" / "lumo-file" / "favorites.json");
}

// A folder sits where the file should be: loading gives the defaults, toggling still edits memory,
// and the folder survives.
TEST(FavoritesPath, UnwritableFileKeepsTheListInMemory) {
  test::TempDir dir;
  test::ScopedEnv card("LUMO_SDCARD_ROOT", (dir / "card").native());
  const fs::path app = dir / "card" / "Apps" / "lumo-file";
  test::ScopedEnv app_env("LUMO_APP_DIR", app.native());
  fs::create_directories(app / "favorites.json");  // a folder where the file should be
  auto items = load_favorites(read_device_paths());
  EXPECT_EQ(items, default_favorites(read_device_paths()));
  EXPECT_TRUE(toggle_favorite(items, "/y", "y", false, read_device_paths()));
  // Seven defaults plus the new item make eight, even though the save could not write the file.
  EXPECT_EQ(items.size(), 8u);
  EXPECT_TRUE(fs::is_directory(app / "favorites.json"));
}

}  // namespace
}  // namespace lumo
