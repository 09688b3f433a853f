/*
 * Runs delete_paths and remove_entry against a temporary card holding nested and empty folders and
 * links that point into a sibling "outside" folder. Each test checks the deleted and failed counts
 * and what is left on disk. The outside folder must stay as it was, which shows that links are
 * removed as links and never followed.
 */
#include "ops/delete_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_tree.h"
#include "ops/remove_tree.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class Delete : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path card = dir / "card";
  fs::path outside = dir / "outside";
  OpContext context;

  void SetUp() override {
    test::build_tree(outside, {{"keep/precious.sav", "mine"}, {"other.txt", "also mine"}});
    test::build_tree(card, {
                               {"Roms/GBA/a.gba", "a"},
                               {"Roms/GBA/deep/er/still.sav", "s"},
                               {"Roms/GBA/empty/", ""},
                               {"Roms/GBA/escape", "-> " + (outside / "keep").native()},
                               {"Roms/file-link", "-> " + (outside / "other.txt").native()},
                               {"Roms/folder-link", "-> " + (outside / "keep").native()},
                               {"top.txt", "t"},
                           });
  }
  // read_tree reports folders as "dir" and files through plain_file, so this map is the whole
  // outside tree.
  void expect_outside_untouched() {
    EXPECT_EQ(test::read_tree(outside),
              (std::map<std::string, std::string>{{"keep", "dir"},
                                                  {"keep/precious.sav", test::plain_file("mine")},
                                                  {"other.txt", test::plain_file("also mine")}}));
  }
};

// GBA holds the "escape" link, yet outside/keep survives; the count is 3, one for each path given,
// not one for each file inside them.
TEST_F(Delete, RemovesFoldersWithEverythingAndLinksAsLinks) {
  const DeleteOutcome outcome = delete_paths(
      {card / "Roms" / "GBA", card / "Roms" / "folder-link", card / "Roms" / "file-link"}, context);
  EXPECT_EQ(outcome.deleted, 3u);
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_EQ(test::read_tree(card), (std::map<std::string, std::string>{
                                       {"Roms", "dir"}, {"top.txt", test::plain_file("t")}}));
  expect_outside_untouched();
}

// A missing path is counted as failed, with its name in first_error, and the later top.txt is
// still removed.
TEST_F(Delete, AnItemThatCannotBeRemovedIsCountedAsFailedAndTheRestGoes) {
  const DeleteOutcome outcome = delete_paths({card / "missing", card / "top.txt"}, context);
  EXPECT_EQ(outcome.deleted, 1u);
  EXPECT_EQ(outcome.failed, 1u);
  ASSERT_TRUE(outcome.first_error);
  EXPECT_NE(outcome.first_error->find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(card / "top.txt"));
}

TEST_F(Delete, WideFolderIsEmptiedCompletely) {
  // Enough names that the folder's stream is read in several pieces while entries disappear.
  for (int i = 0; i < 3000; ++i) {
    test::write_file(card / "wide" / ("file-with-a-long-name-" + std::to_string(i)), "x");
  }
  const RemoveOutcome outcome = remove_entry(card / "wide");
  EXPECT_TRUE(outcome.status);
  // 3000 files plus the folder itself.
  EXPECT_EQ(outcome.removed, 3001u);
  EXPECT_FALSE(fs::exists(card / "wide"));
}

}  // namespace
}  // namespace lumo
