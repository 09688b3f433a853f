/*
 * Drives the ZIP extraction dialog from the Browse screen. SetUp builds a two-entry archive in
 * Downloads. open_dialog moves the highlight onto the archive and presses A to reach the
 * ExtractZip screen. extract_with steps down to an option and confirms, which returns to Browse.
 * The tests check that options are clamped, where each option extracts and what status it leaves,
 * that unsafe entries fail without creating folders and colour the footer status, the dialog's
 * pixel layout, and how the folder name is derived from the archive name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "explorer_app.h"
#include "file_tree.h"
#include "screens/extract_zip/extract_zip_screen.h"
#include "support/fixture_card.h"
#include "zip_fixture.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::ZipFixtureEntry;

class ExtractZipScreen : public test::FixtureCard {
 protected:
  fs::path downloads = card / "Downloads";

  void SetUp() override {
    fs::create_directories(downloads);
    test::make_zip(downloads / "Tetris.zip", {ZipFixtureEntry::file("tetris.nes", "rom"),
                                              ZipFixtureEntry::file("bin/run", "#!/bin/sh\n")});
  }

  // The Browse screen in Downloads with the archive opened by A.
  std::unique_ptr<ExplorerState> open_dialog() {
    auto state = state_in(downloads);
    while (state->entries.at(state->selected).name != "Tetris.zip")
      dispatch_button(*state, Button::Down);
    dispatch_button(*state, Button::A);
    EXPECT_EQ(kind_of(state->state), AppStateKind::ExtractZip);
    return state;
  }

  std::unique_ptr<ExplorerState> extract_with(int option, bool english = true) {
    auto state = open_dialog();
    // The language is set after the dialog opens but before confirming, so the status comes out in
    // the chosen language.
    state->is_english = english;
    for (int i = 0; i < option; ++i) dispatch_button(*state, Button::Down);
    dispatch_button(*state, Button::A);
    EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);
    return state;
  }
};

// True when the owner-execute bit (0100, S_IXUSR) is set. A failed stat counts as not executable.
bool executable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0100) != 0;
}

TEST_F(ExtractZipScreen, OptionsStopAtTheEnds) {
  auto state = open_dialog();
  auto option = [&] { return std::get<screen::ExtractZip>(state->state).option; };
  // Up at option 0 stays at 0, and five Downs stop at 3, so options run from 0 to 3 with no wrap.
  // X is ignored in the dialog, and B closes it without extracting.
  dispatch_button(*state, Button::Up);
  EXPECT_EQ(option(), 0);
  for (int i = 0; i < 5; ++i) dispatch_button(*state, Button::Down);
  EXPECT_EQ(option(), 3);
  dispatch_button(*state, Button::X);
  EXPECT_EQ(kind_of(state->state), AppStateKind::ExtractZip);
  dispatch_button(*state, Button::B);
  EXPECT_EQ(kind_of(state->state), AppStateKind::Browse);
  EXPECT_EQ(test::read_tree(downloads).size(), 1u);  // only the archive: nothing was created
}

TEST_F(ExtractZipScreen, EachDestinationAndItsStatus) {
  struct Case {
    int option;
    fs::path folder;
    const char* status;
    bool made_executable;
  };
  // Option 0 makes a folder named after the archive beside it. Option 1 extracts straight into
  // Downloads. Options 2 and 3 use a folder of that name under Roms and Apps. Only the Apps
  // destination makes files executable, and every case keeps the archive.
  const Case cases[] = {
      {0, downloads / "Tetris", "Successfully extracted to: Tetris!", false},
      {1, downloads, "Successfully extracted to: Downloads!", false},
      {2, card / "Roms" / "Tetris", "Successfully extracted to: Tetris!", false},
      {3, card / "Apps" / "Tetris", "Successfully extracted to: Tetris!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    auto state = extract_with(c.option);
    EXPECT_EQ(state->status, c.status);
    EXPECT_EQ(test::read_file(c.folder / "tetris.nes"), "rom");
    EXPECT_EQ(executable(c.folder / "tetris.nes"), c.made_executable);
    EXPECT_TRUE(fs::exists(downloads / "Tetris.zip"));
    // free_text is filled after a success, unlike after the failures below.
    EXPECT_NE(state->free_text, "");
  }
  // The listing was read again: the new folder of option 0 is in it.
  auto state = extract_with(0, false);
  EXPECT_EQ(state->status, "Đã giải nén thành công vào: Tetris!");
  bool listed = false;
  for (const FileEntry& e : state->entries) listed = listed || e.name == "Tetris";
  EXPECT_TRUE(listed);
}

// Counts the footer's pixels of one colour (the status line is drawn there).
int footer_pixels(const Framebuffer& fb, std::uint32_t colour) {
  // Scans the bottom 48 rows of the 1024x768 screen, rows 720 to 767.
  int count = 0;
  for (int y = 768 - 48; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) count += fb.pixel(x, y) == colour ? 1 : 0;
  return count;
}

TEST_F(ExtractZipScreen, FailureShowsTheReasonInTheErrorColourAndMakesNoFolder) {
  struct Case {
    std::vector<ZipFixtureEntry> entries;
    const char* english;
    const char* vietnamese;
  };
  // Two unsafe entries are refused: a path climbing out with .. and a link whose target leaves the
  // destination. In both languages the message names the entry, and the link detail is the same
  // text in both.
  const std::vector<Case> cases = {
      {{ZipFixtureEntry::file("../evil.sh", "x")},
       "Error: Failed to extract ZIP archive! entry ../evil.sh is unsafe",
       "Lỗi: Không thể giải nén file ZIP! mục ../evil.sh không an toàn"},
      {{ZipFixtureEntry::link("up", "../..")},
       "Error: Failed to extract ZIP archive! entry up is unsafe (link leaves the destination)",
       "Lỗi: Không thể giải nén file ZIP! mục up không an toàn (link leaves the destination)"},
  };
  for (const Case& c : cases) {
    // The unsafe archive replaces the SetUp one, so extract_with opens it instead.
    test::make_zip(downloads / "Tetris.zip", c.entries);
    for (bool english : {true, false}) {
      auto state = extract_with(0, english);
      EXPECT_TRUE(state->status.starts_with(english ? c.english : c.vietnamese)) << state->status;
      EXPECT_EQ(state->free_text, "");  // not measured after a failure
      EXPECT_FALSE(fs::exists(downloads / "Tetris"));
      EXPECT_FALSE(fs::exists(card / "evil.sh"));
      draw_frame(*state);
      // After a failure the footer holds pixels of the failure colour checked here, and none of
      // the colour used for information.
      EXPECT_GT(footer_pixels(state->framebuffer, 0xFFEF4444u), 0);
      EXPECT_EQ(footer_pixels(state->framebuffer, 0xFF34D399u), 0);
    }
  }
  // A later status that is no failure is shown as information again.
  auto state = extract_with(0, true);
  // This extraction still fails, because the archive holds the last unsafe case. Overwriting the
  // status with a plain message shows that the colour follows the current text.
  state->status = "Copied";
  draw_frame(*state);
  EXPECT_EQ(footer_pixels(state->framebuffer, 0xFFEF4444u), 0);
  EXPECT_GT(footer_pixels(state->framebuffer, 0xFF34D399u), 0);
}

TEST_F(ExtractZipScreen, DialogDrawing) {
  auto state = open_dialog();
  dispatch_button(*state, Button::Down);
  draw_frame(*state);
  const Framebuffer& fb = state->framebuffer;
  // The 640x360 panel is centred on 1024x768, so x0 = 192 and y0 = 204.
  const int x0 = (1024 - 640) / 2, y0 = (768 - 360) / 2;
  EXPECT_EQ(fb.pixel(x0 + 1, y0 + 180), 0xFF06B6D4u);  // panel border
  // Option 1 is highlighted: its box border at y0 + 150 - 12, option 0 has none.
  EXPECT_EQ(fb.pixel(x0 + 300, y0 + 150 - 12), 0xFF06B6D4u);
  // After one Down, option 0 is not highlighted, so its box top at y0 + 86 has no border colour.
  EXPECT_NE(fb.pixel(x0 + 300, y0 + 98 - 12), 0xFF06B6D4u);
}

TEST(ExtractDialog, StemsThatAreNoFolderNameBecomeExtracted) {
  // Only the last extension is removed, in any letter case (a.b.ZIP gives a.b). A dot-led name
  // with no other dot keeps its whole name (.zip). A stem of .. or one that is not valid UTF-8
  // becomes extracted.
  const std::pair<const char*, const char*> cases[] = {
      {"/c/Tetris.zip", "Tetris"}, {"/c/a.b.ZIP", "a.b"},           {"/c/...zip", "extracted"},
      {"/c/.zip", ".zip"},         {"/c/bad\xFF.zip", "extracted"},
  };
  for (const auto& [path, stem] : cases) {
    FileEntry entry;
    // Both the full path and the bare name are set; the name is the path's last component.
    entry.set_path(path);
    entry.name = fs::path(path).filename();
    EXPECT_EQ(open_extract_dialog(entry).folder_stem, stem) << path;
  }
}

}  // namespace
}  // namespace lumo
