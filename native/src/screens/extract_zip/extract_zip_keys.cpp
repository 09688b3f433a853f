/*
 * Handles the ZIP extraction dialog. open_extract_dialog builds its state from a ZIP entry, with a
 * folder stem fit to be a folder name. handle_button moves the option between 0 and 3 and, on A,
 * unpacks through extract. extract_destination turns the option into a folder. The same option
 * numbering drives the drawing's labels. Either way the dialog returns to Browse, with the outcome
 * in the status line.
 */
#include <string>
#include <string_view>

#include "current_folder.h"
#include "fs/beneath.h"
#include "model/path_rules.h"
#include "ops/extract_zip.h"
#include "screens/extract_zip/extract_zip_screen.h"
#include "utf8_text.h"

namespace lumo {
namespace {

constexpr int kLastOption = 3;
constexpr Bilingual kExtracted{"Successfully extracted to: {}!", "Đã giải nén thành công vào: {}!"};
constexpr Bilingual kFailed{"Error: Failed to extract ZIP archive!",
                            "Lỗi: Không thể giải nén file ZIP!"};

// Unpacks into the folder the option names. The root is the card. Files are marked executable only
// when the destination lies lexically under the card's Apps folder, as with option 3.
void extract(ExplorerState& app, const screen::ExtractZip& dialog) {
  const std::filesystem::path destination =
      extract_destination(dialog, app.current_dir, app.device.sd_card);
  ExtractOptions options;
  options.make_executable = lexically_within(app.device.sd_card / "Apps", destination);
  options.root = app.device.sd_card;
  const ExtractOutcome outcome = extract_zip_archive(dialog.zip_path, destination, options);
  // On failure the status gets the general message and, when the outcome gives a reason, that
  // reason in the chosen language. The same text is also kept in failed_status.
  if (!outcome.status) {
    std::string text(kFailed.pick(app.is_english));
    if (outcome.failure) {
      text += " ";
      text += app.is_english ? zip_failure_english(*outcome.failure)
                             : zip_failure_vietnamese(*outcome.failure);
    }
    app.status = lossy_utf8(text);
    app.failed_status = app.status;
    return;
  }
  // Success names only the destination's last component. It is empty when there is none, and
  // lossy_utf8 makes the name printable.
  const std::string name(final_name(destination.native()).value_or(""));
  app.status = kExtracted.format(app.is_english, {lossy_utf8(name)});
  // Card space and the listing are refreshed because the archive's contents now take room and may
  // appear in the current folder.
  measure_card_space(app);
  relist(app);
}

}  // namespace

screen::ExtractZip open_extract_dialog(const FileEntry& zip) {
  std::filesystem::path path = zip.path();
  std::string stem = path.stem().native();
  // A stem that is no plain folder name ("", "." or "..": a file named ".zip" has the stem ".zip",
  // one named "...zip" the stem "..") would unpack beside or above the folder meant.
  if (stem.empty() || stem == "." || stem == ".." || !is_valid_utf8(stem)) stem = "extracted";
  return {std::move(path), zip.name, std::move(stem), 0};
}

std::filesystem::path extract_destination(const screen::ExtractZip& dialog,
                                          const std::filesystem::path& current_dir,
                                          const std::filesystem::path& card) {
  // Any option other than 1 to 3, including 0, falls to the default: a subfolder named by the stem
  // inside the current folder.
  switch (dialog.option) {
    case 1:
      return current_dir;
    case 2:
      return card / "Roms" / dialog.folder_stem;
    case 3:
      return card / "Apps" / dialog.folder_stem;
    default:
      return current_dir / dialog.folder_stem;
  }
}

AppState handle_button(ExplorerState& app, screen::ExtractZip& current, Button button) {
  switch (button) {
    case Button::Up:
      // Up and Down stop at 0 and kLastOption rather than wrapping.
      if (current.option > 0) --current.option;
      break;
    case Button::Down:
      if (current.option < kLastOption) ++current.option;
      break;
    case Button::A:
      extract(app, current);
      // A always closes the dialog after extracting; success or failure shows only in the status
      // line.
      return screen::Browse{};
    case Button::B:
      return screen::Browse{};
    default:
      break;
  }
  // Any other button keeps the dialog open, with its state moved back out as the next state.
  return std::move(current);
}

}  // namespace lumo
