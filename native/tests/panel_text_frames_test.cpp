// Texts on the explorer's panels at the devices' screen sizes (1280 x 720 and 1024 x 768), in both
// languages: a long text never leaves its panel or its box, the favorites hub shows its name and
// not its marker, detail values keep a gap after their labels, and a frame whose texts fit is drawn
// exactly as it always was (checksums of the whole frame).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "draw/graphics.h"
#include "draw/text_renderer.h"
#include "explorer_app.h"
#include "explorer_state.h"
#include "model/directory_listing.h"
#include "screens/browse/browse_screen.h"
#include "support/fixture_card.h"
#include "support/frame_check.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

struct ScreenSize {
  std::int32_t width, height;
};
constexpr ScreenSize kDeviceScreens[] = {{1280, 720}, {1024, 768}};

struct Box {
  std::int32_t x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

std::string where(ScreenSize size, bool english) {
  return std::to_string(size.width) + "x" + std::to_string(size.height) +
         (english ? " English" : " Vietnamese");
}

// Pixels of the box whose colour is none of `allowed` (alpha left out).
int stray_pixels(const Framebuffer& fb, Box box, std::initializer_list<Colour> allowed) {
  int n = 0;
  for (std::int32_t y = box.y0; y < box.y1; ++y) {
    for (std::int32_t x = box.x0; x < box.x1; ++x) {
      const Colour got = fb.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
      bool ok = false;
      for (Colour c : allowed) ok = ok || ((got ^ c) & 0xFFFFFF) == 0;
      n += !ok;
    }
  }
  return n;
}

// An overlay panel of this size is centred on the dimmed screen: every pixel outside it is still
// the dim colour, and its border is whole down both sides (a text drawn over it would change it).
void expect_text_inside_overlay(const Framebuffer& fb, std::int32_t panel_width,
                                std::int32_t panel_height, Colour border, const std::string& what) {
  const auto w = static_cast<std::int32_t>(fb.width());
  const auto h = static_cast<std::int32_t>(fb.height());
  const std::int32_t x0 = (w - panel_width) / 2, y0 = (h - panel_height) / 2;
  const std::int32_t x1 = x0 + panel_width, y1 = y0 + panel_height;
  EXPECT_EQ(stray_pixels(fb, {0, 0, w, y0}, {kDimColour}), 0) << what << ": above the panel";
  EXPECT_EQ(stray_pixels(fb, {0, y1, w, h}, {kDimColour}), 0) << what << ": below the panel";
  EXPECT_EQ(stray_pixels(fb, {0, y0, x0, y1}, {kDimColour}), 0) << what << ": left of the panel";
  EXPECT_EQ(stray_pixels(fb, {x1, y0, w, y1}, {kDimColour}), 0) << what << ": right of the panel";
  EXPECT_EQ(stray_pixels(fb, {x1 - 2, y0 + 16, x1, y1 - 16}, {border}), 0)
      << what << ": text over the right border";
  EXPECT_EQ(stray_pixels(fb, {x0, y0 + 16, x0 + 2, y1 - 16}, {border}), 0)
      << what << ": text over the left border";
}

// The box shows exactly `text` drawn at (x, y) over a plain `under` colour.
void expect_box_shows_text(const Framebuffer& fb, Box box, std::string_view text, std::int32_t x,
                           std::int32_t y, Colour colour, float px, Colour under,
                           const std::string& what) {
  Framebuffer expected =
      Framebuffer::with_mapping(fb.width(), fb.height(), fb.width() * 4, nullptr, 0);
  fill_rect(expected, 0, 0, static_cast<std::int32_t>(fb.width()),
            static_cast<std::int32_t>(fb.height()), under);
  TextRenderer renderer = std::move(TextRenderer::create(expected)).value();
  renderer.draw_text(text, x, y, colour, px);
  int differ = 0;
  for (std::int32_t row = box.y0; row < box.y1; ++row) {
    for (std::int32_t col = box.x0; col < box.x1; ++col) {
      const auto c = static_cast<std::size_t>(col), r = static_cast<std::size_t>(row);
      differ += ((fb.pixel(c, r) ^ expected.pixel(c, r)) & 0xFFFFFF) != 0;
    }
  }
  EXPECT_EQ(differ, 0) << what << ": the box does not show \"" << text << "\"";
}

const std::string kLongRom =
    "Pokemon_Emerald_Version_(USA,_Europe)_Rev_1_Final_Translation_Patch.gba";
const std::string kLongZip = "Final_Fantasy_Tactics_Advance_(USA)_Complete_Collection_Pack.zip";

class PanelTexts : public test::FixtureCard {
 protected:
  fs::path games = card / "Roms" / "GBA";

  void SetUp() override {
    test::write_file(games / "Zelda.gba", "rom");
    test::write_file(games / "Zelda.sav", "save");
  }

  // The explorer on a screen of this size showing `folder` (the first item highlighted), in the
  // language asked for, with the folder shown in the header at a fixed path so frames repeat.
  std::unique_ptr<ExplorerState> screen(ScreenSize size, bool english,
                                        const fs::path& folder = {}) {
    auto state = state_in(folder.empty() ? games : folder, size.width, size.height);
    state->is_english = english;
    if (folder.empty()) state->current_dir = "/mnt/SDCARD/Roms/GBA";
    return state;
  }

  static void select_named(ExplorerState& state, std::string_view name) {
    for (std::size_t i = 0; i < state.entries.size(); ++i)
      if (state.entries[i].name == name) state.selected = i;
    ASSERT_EQ(state.entries[state.selected].name, name);
  }
};

TEST_F(PanelTexts, DeleteQuestionStaysInsideItsPanel) {
  test::write_file(games / kLongRom, "rom");
  const std::string vietnamese_name =
      "Tr\u00f2 ch\u01a1i \u0111i\u1ec7n t\u1eed c\u1ee7a t\u00f4i r\u1ea5t hay v\u00e0 "
      "r\u1ea5t d\u00e0i n\u1eefa.gba";
  test::write_file(games / vietnamese_name, "rom");
  for (const ScreenSize size : kDeviceScreens) {
    for (bool english : {true, false}) {
      for (int scene = 0; scene < 3; ++scene) {
        auto state = screen(size, english);
        if (scene == 0) select_named(*state, kLongRom);
        if (scene == 1) select_named(*state, vietnamese_name);
        if (scene == 2) {
          state->entries[1].is_marked = true;
          state->entries[2].is_marked = true;
        }
        state->state = screen::ConfirmDelete{};
        draw_frame(*state);
        expect_text_inside_overlay(state->framebuffer, 540, 250, 0xFFEF4444,
                                   where(size, english) + " scene " + std::to_string(scene));
      }
    }
  }
}

TEST_F(PanelTexts, ExtractionOptionsStayInsideTheirBoxes) {
  const std::string stem = kLongZip.substr(0, kLongZip.size() - 4);
  for (const ScreenSize size : kDeviceScreens) {
    for (bool english : {true, false}) {
      for (int option : {0, 2}) {
        auto state = screen(size, english);
        state->state = screen::ExtractZip{games / kLongZip, kLongZip, stem, option};
        draw_frame(*state);
        const std::string what = where(size, english) + " option " + std::to_string(option);
        expect_text_inside_overlay(state->framebuffer, 640, 360, 0xFF06B6D4, what);
        const std::int32_t x0 = (size.width - 640) / 2, y0 = (size.height - 360) / 2;
        for (int i = 0; i < 4; ++i) {
          // Right of an option's highlight box only the panel's fill and border.
          const std::int32_t top = y0 + 98 + 52 * i - 12;
          EXPECT_EQ(
              stray_pixels(state->framebuffer, {x0 + 620, top, x0 + 638, top + 44}, {0xFF131A2A}),
              0)
              << what << ": label " << i << " runs out of its box";
        }
        // The file line keeps the panel's right margin too.
        EXPECT_EQ(
            stray_pixels(state->framebuffer, {x0 + 610, y0 + 50, x0 + 638, y0 + 76}, {0xFF131A2A}),
            0)
            << what << ": the file line";
      }
    }
  }
}

TEST_F(PanelTexts, UpdateDescriptionStaysInsideItsBox) {
  const std::string description =
      "Faster folder listings on large cards, a new Smart Organize preview, safer self-update with "
      "rollback, QR sharing of whole folders as ZIP, and many fixes for Vietnamese file names";
  for (const ScreenSize size : kDeviceScreens) {
    for (bool english : {true, false}) {
      auto state = screen(size, english);
      state->state =
          screen::UpdateScreen{{"1.2.2", "1.3.0", "https://x.test/p.zip", description, true}};
      draw_frame(*state);
      const std::string what = where(size, english);
      expect_text_inside_overlay(state->framebuffer, 640, 420, 0xFFF59E0B, what);
      const std::int32_t x0 = (size.width - 640) / 2, y0 = (size.height - 420) / 2;
      // Right of the box (24..616), and below it down to the buttons: the panel's fill only.
      EXPECT_EQ(
          stray_pixels(state->framebuffer, {x0 + 616, y0 + 130, x0 + 638, y0 + 300}, {0xFF131A2A}),
          0)
          << what << ": text right of the box";
      EXPECT_EQ(
          stray_pixels(state->framebuffer, {x0 + 24, y0 + 300, x0 + 616, y0 + 360}, {0xFF131A2A}),
          0)
          << what << ": text below the box";
      // Inside the box, right of the texts' margin: the box's fill and its border.
      EXPECT_EQ(stray_pixels(state->framebuffer, {x0 + 604, y0 + 140, x0 + 616, y0 + 290},
                             {0xFF0B101D, 0xFF1E293B}),
                0)
          << what << ": text at the box's edge";
    }
  }
}

TEST_F(PanelTexts, ShareLinkAndNameStayInsideThePanel) {
  test::write_file(games / kLongRom, "rom");
  for (const ScreenSize size : kDeviceScreens) {
    for (bool english : {true, false}) {
      auto state = screen(size, english);
      select_named(*state, kLongRom);
      state->local_ip = "192.168.100.123";
      state->share_entry = state->entries[state->selected];
      state->share_url = "http://192.168.100.123:8866/share?path=%2Fmnt%2FSDCARD%2FRoms%2FGBA%2F" +
                         kLongRom + "&name=" + kLongRom;
      state->state = screen::ShareQr{};
      draw_frame(*state);
      const std::string what = where(size, english);
      expect_text_inside_overlay(state->framebuffer, 620, 580, 0xFF38BDF8, what);
      const std::int32_t x0 = (size.width - 620) / 2, y0 = (size.height - 580) / 2;
      // Between the texts' right margin and the border, and between the texts and the button.
      EXPECT_EQ(
          stray_pixels(state->framebuffer, {x0 + 592, y0 + 40, x0 + 618, y0 + 520}, {0xFF131A2A}),
          0)
          << what << ": text at the right edge";
      EXPECT_EQ(
          stray_pixels(state->framebuffer, {x0 + 30, y0 + 518, x0 + 590, y0 + 525}, {0xFF131A2A}),
          0)
          << what << ": text runs into the button";
    }
  }
}

TEST_F(PanelTexts, StatusLineStaysOnTheScreen) {
  test::write_file(games / kLongRom, "rom");
  for (const ScreenSize size : kDeviceScreens) {
    for (bool english : {true, false}) {
      auto state = screen(size, english);
      state->status = "Could not copy '" + kLongRom + "' to '" + kLongZip +
                      "': No space left on device (os error 28)";
      draw_frame(*state);
      EXPECT_EQ(
          stray_pixels(state->framebuffer,
                       {size.width - 20, size.height - 47, size.width, size.height}, {0xFF0F172A}),
          0)
          << where(size, english);
    }
  }
}

TEST_F(PanelTexts, DetailValuesKeepAGapAfterTheirLabels) {
  for (const ScreenSize size : kDeviceScreens) {
    for (bool english : {true, false}) {
      auto state = screen(size, english);
      select_named(*state, "Zelda.gba");
      ASSERT_TRUE(state->entries[state->selected].has_save);
      draw_frame(*state);
      const Framebuffer& fb = state->framebuffer;
      // The name takes one line: the facts start at y = 160; "System:" and "Save State:" are the
      // third and fourth, their values green.
      for (const std::int32_t top : {208, 232}) {
        std::int32_t label_right = -1, value_left = -1;
        for (std::int32_t y = top; y < top + 18; ++y) {
          for (std::int32_t x = 640; x < 900; ++x) {
            const Colour c = fb.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            if ((c & 0xFFFFFF) == (kMutedText & 0xFFFFFF)) label_right = std::max(label_right, x);
            if ((c & 0xFFFFFF) == 0x10B981 && (value_left < 0 || x < value_left)) value_left = x;
          }
        }
        ASSERT_GT(label_right, 0) << where(size, english) << " row " << top;
        ASSERT_GT(value_left, 0) << where(size, english) << " row " << top;
        EXPECT_GE(value_left - label_right, 5)
            << where(size, english) << " row " << top << ": label ends at " << label_right
            << ", value starts at " << value_left;
      }
    }
  }
}

TEST_F(PanelTexts, FavoritesHubIsShownByItsName) {
  for (const ScreenSize size : kDeviceScreens) {
    for (bool english : {true, false}) {
      auto state = screen(size, english, fs::path(kFavoritesHubPath));
      ASSERT_EQ(state->entries.at(state->selected).name, "..");
      draw_frame(*state);
      const std::string_view title = kFavoritesHubTitle.pick(english);
      const std::string what = where(size, english);
      expect_box_shows_text(state->framebuffer, {80, 10, size.width - 680, 46}, title, 84, 17,
                            kBrightText, 18, 0xFF0F172A, what + " header");
      expect_box_shows_text(state->framebuffer, {640, 188, 1000, 212}, title, 646, 192, kAccent, 16,
                            0xFF131A2A, what + " details panel");
    }
  }
}

// Screens whose texts all fit, drawn as they always were. (The Vietnamese delete question is too
// wide for its panel whatever it names, so it has no frame here.)
TEST_F(PanelTexts, FramesWhoseTextsFitKeepTheirPixels) {
  struct Scene {
    const char* name;
    ScreenSize size;
    bool english;
    std::function<void(ExplorerState&)> set_up;
    std::uint64_t checksum;
  };
  const auto deleting = [](ExplorerState& s) {
    select_named(s, "Zelda.gba");
    s.state = screen::ConfirmDelete{};
  };
  const auto extracting = [&](ExplorerState& s) {
    s.state = screen::ExtractZip{games / "Zelda.zip", "Zelda.zip", "Zelda", 1};
  };
  const auto updating = [](ExplorerState& s) {
    s.state = screen::UpdateScreen{{"1.2.2", "1.3.0", "https://x.test/p.zip", "Faster", true}};
  };
  const auto sharing = [](ExplorerState& s) {
    select_named(s, "Zelda.gba");
    s.local_ip = "192.168.1.20";
    s.share_entry = s.entries[s.selected];
    s.share_url = "http://192.168.1.20:8866/share?path=Zelda.gba";
    s.state = screen::ShareQr{};
  };
  const auto status = [](ExplorerState& s) {
    select_named(s, "Zelda.sav");  // no console, so no facts that moved apart
    s.status = "Copied 'Zelda.gba'";
  };
  const Scene scenes[] = {
      {"delete question", {1024, 768}, true, deleting, 0xB374786662DB0F24ULL},
      {"delete question", {1280, 720}, true, deleting, 0x221A12D3B52AC724ULL},
      {"extraction options", {1024, 768}, false, extracting, 0x5B747A610939D391ULL},
      {"extraction options", {1280, 720}, true, extracting, 0xB804C005F575CE9CULL},
      {"update screen", {1024, 768}, true, updating, 0x6646AB32B0A96858ULL},
      {"update screen", {1280, 720}, false, updating, 0xAAF14E00D10C8605ULL},
      {"share screen", {1024, 768}, false, sharing, 0x3C58DD141C3F8A29ULL},
      {"share screen", {1280, 720}, true, sharing, 0x7AB6839B0614BC8AULL},
      {"status line", {1024, 768}, true, status, 0x8565A0CA18F2B18AULL},
      {"status line", {1280, 720}, false, status, 0xB0D83D69308EEB40ULL},
  };
  for (const Scene& scene : scenes) {
    auto state = screen(scene.size, scene.english);
    scene.set_up(*state);
    draw_frame(*state);
    test::expect_frame_checksum(state->framebuffer, scene.checksum,
                                std::string(scene.name) + " " + where(scene.size, scene.english));
  }
}

}  // namespace
}  // namespace lumo
