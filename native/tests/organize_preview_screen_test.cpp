/*
 * Tests the Smart Organize preview screen on a card built by the fixture. Starting an organize
 * pass either opens a preview of the planned moves or, for a folder with nothing to do, goes
 * straight back to browsing with a status message. From the preview, A carries out the plan and
 * relists the folder, while Start cancels it without touching any file. The skipped and failed
 * counts in the status text are checked in both languages, both through the screen and by calling
 * organize_status directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "explorer_app.h"
#include "file_tree.h"
#include "screens/organize_preview/organize_preview_screen.h"
#include "support/fixture_card.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Fixture that fills Downloads with five files of mixed kinds, including a save, an image and a
// dot-underscore file, and creates an empty Roms/GBA folder for the clean-folder case.
class OrganizePreviewScreen : public test::FixtureCard {
 protected:
  void SetUp() override {
    test::build_tree(card, {{"Downloads/Mario.GBA", "m"},
                            {"Downloads/mario.sav", "s"},
                            {"Downloads/Zelda.smc", "z"},
                            {"Downloads/cover.png", "c"},
                            {"Downloads/._junk", "j"},
                            {"Roms/GBA/", ""}});
  }
};

TEST_F(OrganizePreviewScreen, PreviewThenCancelTouchesNothing) {
  auto state = state_in(card / "Downloads");
  state->state = start_organize(*state);
  ASSERT_EQ(kind_of(state->state), AppStateKind::OrganizePreview);
  // The plan holds four moves for the five files in Downloads.
  EXPECT_EQ(std::get<screen::OrganizePreview>(state->state).plan.moves.size(), 4u);

  draw_frame(*state);
  const Framebuffer& fb = state->framebuffer;
  // The pixel checks place the 660 x 560 panel centred on a 1024 x 768 frame, so x0 = 182 and y0 =
  // 104.
  const int x0 = (1024 - 660) / 2, y0 = (768 - 560) / 2;
  EXPECT_EQ(fb.pixel(x0 + 1, y0 + 280), 0xFF10B981u);    // panel border
  EXPECT_EQ(fb.pixel(x0 + 35, y0 + 505), 0xFF059669u);   // [A] button
  EXPECT_EQ(fb.pixel(x0 + 305, y0 + 505), 0xFF334155u);  // [B] button

  // These buttons have no meaning on the preview and must leave it open; Start, by contrast,
  // cancels it.
  for (Button ignored : {Button::Up, Button::X, Button::Select}) {
    dispatch_button(*state, ignored);
    EXPECT_EQ(kind_of(state->state), AppStateKind::OrganizePreview);
  }
  dispatch_button(*state, Button::Start);
  EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);
  // After the cancel, both a planned move and the junk file are still in place.
  EXPECT_TRUE(fs::exists(card / "Downloads" / "Mario.GBA"));
  EXPECT_TRUE(fs::exists(card / "Downloads" / "._junk"));
}

TEST_F(OrganizePreviewScreen, TheMenuItemOpensThePreview) {
  auto state = state_in(card / "Downloads");
  dispatch_button(*state, Button::Start);
  // Start opens the menu, and six presses of Down reach the seventh item, which A then picks.
  for (int i = 0; i < 6; ++i) dispatch_button(*state, Button::Down);
  dispatch_button(*state, Button::A);
  EXPECT_EQ(kind_of(state->state), AppStateKind::OrganizePreview);
}

TEST_F(OrganizePreviewScreen, ARunsThePlanAndRelists) {
  auto state = state_in(card / "Downloads");
  state->state = start_organize(*state);
  dispatch_button(*state, Button::A);
  EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);
  EXPECT_EQ(state->status, "Cleaned & organized 4 files!");
  EXPECT_TRUE(fs::exists(card / "Roms" / "GBA" / "mario.sav"));
  EXPECT_TRUE(fs::exists(card / "Imgs" / "cover.png"));
  EXPECT_FALSE(fs::exists(card / "Downloads" / "._junk"));
  // Every file has left Downloads, so only the parent entry remains, and the selection is reset so
  // that it still points inside the list.
  ASSERT_EQ(state->entries.size(), 1u);  // only ".." is left
  EXPECT_EQ(state->selected, 0u);
  EXPECT_NE(state->free_text, "");
}

TEST_F(OrganizePreviewScreen, FilesKeptForAnExistingNameAreCountedInTheStatus) {
  // A file of the same name already waits in the target: Mario.GBA stays, and so does its save.
  test::build_tree(card, {{"Roms/GBA/Mario.GBA", "older"}, {"Roms/GBA/mario.sav", "older save"}});
  // Both runs work on the same card, so the first run moves the other two files and the second run
  // finds only the two blocked files to plan again.
  for (bool english : {true, false}) {
    auto state = state_in(card / "Downloads");
    state->is_english = english;
    state->state = start_organize(*state);
    ASSERT_EQ(kind_of(state->state), AppStateKind::OrganizePreview);
    dispatch_button(*state, Button::A);
    // The first run moves the other two files; the second plans only the two that stay again.
    EXPECT_EQ(state->status,
              english ? "Cleaned & organized 2 files! 2 skipped: a file of that name is already "
                        "there."
                      : "Đã dọn dẹp & sắp xếp 0 tệp! Bỏ qua 2 tệp: nơi đến đã có tệp cùng tên.");
    // Neither the file in Downloads nor the one already in the target is overwritten.
    EXPECT_EQ(test::read_file(card / "Downloads" / "Mario.GBA"), "m");
    EXPECT_EQ(test::read_file(card / "Roms" / "GBA" / "Mario.GBA"), "older");
  }
  // Builds an outcome by hand to check the text for moves that failed, which a real run on this
  // card never produces.
  OrganizeOutcome outcome;
  outcome.moved = 3;
  outcome.failed = 1;
  EXPECT_EQ(organize_status(outcome, true),
            "Cleaned & organized 3 files! 1 could not be moved and stay where they were.");
  EXPECT_EQ(organize_status(outcome, false),
            "Đã dọn dẹp & sắp xếp 3 tệp! 1 tệp không chuyển được, vẫn ở chỗ cũ.");
  outcome.failed = 0;
  EXPECT_EQ(organize_status(outcome, false), "Cleaned & organized 3 files!");
}

// Roms/GBA has nothing to organize, so no preview opens and the state stays Browse with only the
// status set.
TEST_F(OrganizePreviewScreen, CleanFolderGivesTheStatusInEitherLanguage) {
  auto state = state_in(card / "Roms" / "GBA");
  for (bool english : {true, false}) {
    state->is_english = english;
    state->state = start_organize(*state);
    EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);
    EXPECT_EQ(state->status, english ? "Folder is already clean & organized!"
                                     : "Thư mục đã sạch đẹp và ngăn nắp!");
  }
}

}  // namespace
}  // namespace lumo
