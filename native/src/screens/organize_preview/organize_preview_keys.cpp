/*
 * Plans and runs Smart Organize on the current folder and words its outcome for the status line.
 * start_organize builds the plan and either reports an already clean folder or opens the preview
 * screen holding the plan. On A, handle_button runs that stored plan through run_organize, then
 * refreshes card space and the listing before going back to Browse. B or Start drop the plan
 * without touching any file.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "current_folder.h"
#include "ops/organize.h"
#include "screens/organize_preview/organize_preview_screen.h"

namespace lumo {
namespace {

constexpr Bilingual kAlreadyClean{"Folder is already clean & organized!",
                                  "Thư mục đã sạch đẹp và ngăn nắp!"};
constexpr Bilingual kMovedSome{"Cleaned & organized {} files!", "Đã dọn dẹp & sắp xếp {} tệp!"};
constexpr Bilingual kKeptForExisting{" {} skipped: a file of that name is already there.",
                                     " Bỏ qua {} tệp: nơi đến đã có tệp cùng tên."};
constexpr Bilingual kFailedToMove{" {} could not be moved and stay where they were.",
                                  " {} tệp không chuyển được, vẫn ở chỗ cũ."};

// The card root when it exists (the device), else the folder itself (the desktop simulator).
std::filesystem::path organize_root(const std::filesystem::path& folder,
                                    const std::filesystem::path& card) {
  // The error_code overload never throws. An unreadable card path reads as missing, which falls
  // back to the folder.
  std::error_code ec;
  return std::filesystem::exists(card, ec) ? card : folder;
}

}  // namespace

// For example, 5 moved, 1 kept and 0 failed gives "Cleaned & organized 5 files! 1 skipped: a file
// of that name is already there." Each extra sentence starts with a space so it can be appended
// directly.
std::string organize_status(const OrganizeOutcome& outcome, bool english) {
  const std::string moved = std::to_string(outcome.moved);
  // With every planned file moved the status is the same in both languages.
  if (outcome.kept_for_existing == 0 && outcome.failed == 0)
    return kMovedSome.format(true, {moved});
  std::string status = kMovedSome.format(english, {moved});
  if (outcome.kept_for_existing != 0)
    status += kKeptForExisting.format(english, {std::to_string(outcome.kept_for_existing)});
  if (outcome.failed != 0)
    status += kFailedToMove.format(english, {std::to_string(outcome.failed)});
  return status;
}

namespace {

// The status is set first. The listing is then rebuilt after the moves so it shows where files
// ended up, and the highlight resets to the first item of the new list.
void run_plan(ExplorerState& app, const OrganizePlan& plan) {
  OpContext context;
  const OrganizeOutcome outcome = run_organize(plan, context);
  app.status = organize_status(outcome, app.is_english);
  measure_card_space(app);
  relist(app);
  select_first_item(app);
}

}  // namespace

// The card root becomes the destination base when it exists, so targets are created under it
// rather than under the current folder.
AppState start_organize(ExplorerState& app) {
  OrganizePlan plan =
      plan_organize(app.current_dir, organize_root(app.current_dir, app.device.sd_card));
  if (plan.empty()) {
    app.status = kAlreadyClean.pick(app.is_english);
    return screen::Browse{};
  }
  // The plan is moved into the screen state so that the preview draw and the A handler use the
  // same plan.
  return screen::OrganizePreview{std::move(plan)};
}

AppState handle_button(ExplorerState& app, screen::OrganizePreview& current, Button button) {
  return confirm_or_cancel(current, button, [&]() -> AppState {
    run_plan(app, current.plan);
    return screen::Browse{};
  });
}

}  // namespace lumo
