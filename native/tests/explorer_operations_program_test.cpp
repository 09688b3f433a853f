// The explorer program in simulator mode, driven by key words through the command file, copies,
// cuts, pastes, deletes, pins, backs up and switches the language on a fixture card.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_card.h"
#include "test_support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ExplorerOperations : public test::FixtureCard {
 protected:
  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(card / "Downloads");
    // One pinned folder instead of the first-start shortcuts, which already hold Roms/GBA.
    test::write_file(app / "favorites.json", R"([{"name": "Downloads", "path": ")" +
                                                 (card / "Downloads").native() +
                                                 R"(", "is_dir": true}])");
    test::write_file(card / "Roms" / "GBA" / "game.gba", "rom");
    test::write_file(card / "Roms" / "GBA" / "game.sav", "save");
    test::write_file(card / "notes.txt", "my notes");
  }

  // Presses the words, then one more that changes nothing anywhere (Left): once the program has
  // taken that one, it has finished what the last real word started.
  bool press_all(const std::vector<std::string>& words) {
    for (const auto& word : words) {
      if (!press(word)) return false;
    }
    return press("LEFT");
  }
};

TEST_F(ExplorerOperations, KeyWordsRunTheMenuOnACard) {
  test::ChildProcess explorer(test::program_command(test::native_program()),
                              program_env({"TRIMUI_SIMULATOR=1"}), dir.path());
  ASSERT_TRUE(explorer.wait_for_output("[Lumo-File] Screen Resolution", 120s));

  // The card root lists "..", the favorites row, Apps, Downloads, Roms, notes.txt; the favorites
  // row is highlighted first.
  // Copy notes.txt, paste it into Downloads.
  ASSERT_TRUE(
      press_all({"DOWN", "DOWN", "DOWN", "DOWN", "START", "A", "UP", "UP", "A", "START", "A"}));
  EXPECT_EQ(test::read_file(card / "Downloads" / "notes.txt"), "my notes");
  EXPECT_TRUE(fs::exists(card / "notes.txt"));

  // Cut that copy (the menu opens on paste, one up is cut), move it into Roms.
  ASSERT_TRUE(press_all(
      {"DOWN", "START", "UP", "A", "B", "DOWN", "DOWN", "DOWN", "DOWN", "A", "START", "A"}));
  EXPECT_FALSE(fs::exists(card / "Downloads" / "notes.txt"));
  EXPECT_EQ(test::read_file(card / "Roms" / "notes.txt"), "my notes");

  // Roms lists "..", GBA, notes.txt: delete notes.txt through the question.
  ASSERT_TRUE(press_all({"DOWN", "DOWN", "START", "DOWN", "DOWN", "DOWN", "A", "A"}));
  EXPECT_FALSE(fs::exists(card / "Roms" / "notes.txt"));
  EXPECT_TRUE(fs::exists(card / "Roms" / "GBA" / "game.sav"));

  // The highlight moved up to GBA: pin it.
  ASSERT_TRUE(press_all({"START", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "A"}));
  EXPECT_NE(test::read_file(app / "favorites.json").find((card / "Roms" / "GBA").native()),
            std::string::npos);

  // Back up the saves, then switch the language and close the menu.
  ASSERT_TRUE(press_all({"START", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "A"}));
  std::vector<fs::path> archives;
  for (const auto& item : fs::directory_iterator(card / "Backups")) archives.push_back(item.path());
  ASSERT_EQ(archives.size(), 1u) << explorer.stdout_text() << explorer.stderr_text();
  const test::CommandOutput listed = test::run_command({"tar", "-tzf", archives[0].native()});
  EXPECT_EQ(listed.out, (card / "Roms" / "GBA" / "game.sav").relative_path().native() + "\n");

  ASSERT_TRUE(press_all(
      {"START", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "A", "B"}));
  ASSERT_TRUE(press("EXIT"));
  EXPECT_EQ(explorer.wait_for_exit(60s), 0);
  EXPECT_EQ(test::read_file(app / "settings.json"), R"({"language":"en"})");
}

}  // namespace
}  // namespace lumo
