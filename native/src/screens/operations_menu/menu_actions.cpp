/*
 * Carries out the operations menu's items. kMenu pairs a label function and a run function for
 * each row; menu_item_label and run_menu_item index it after a range check, and a static_assert
 * ties its length to kMenuItems. Copy, cut and delete take the marked entries first and the
 * highlighted one only when none is marked; ".." is left out. Each action writes app.status. Most
 * return to Browse, while share without a result and the language switch keep the menu open on the
 * same item. Actions that change the card call relist, and most also call measure_card_space.
 */
#include "screens/operations_menu/menu_actions.h"

#include <chrono>
#include <iterator>
#include <system_error>

#include "current_folder.h"
#include "model/directory_listing.h"
#include "model/favorites.h"
#include "model/settings.h"
#include "ops/delete_entries.h"
#include "ops/paste.h"
#include "ops/save_backup.h"
#include "screens/operations_menu/operations_texts.h"
#include "screens/organize_preview/organize_preview_screen.h"
#include "screens/share_qr/share_qr_screen.h"
#include "screens/update/update_screen.h"
#include "utf8_text.h"
#include "version.h"

namespace lumo {
namespace {

namespace text = ops_text;

std::string count_text(std::size_t n) {
  return std::to_string(n);
}

// The highlighted entry when it is one an action may take: not "..", and not the hub row.
const FileEntry* actionable_entry(const ExplorerState& app) {
  const FileEntry* entry = highlighted_entry(app);
  // highlighted_entry may give null, e.g. in an empty listing; that case, ".." and the hub row all
  // yield null.
  if (!entry || is_parent_row(*entry) || entry->kind == FileKind::FavoritesHub) return nullptr;
  return entry;
}

AppState pin_highlighted(ExplorerState& app) {
  const FileEntry* found = actionable_entry(app);
  // With nothing to pin the menu simply closes, leaving the status untouched.
  if (!found) return screen::Browse{};
  const FileEntry entry = *found;
  const bool added =
      toggle_favorite(app.favorite_items, entry.path(), entry.name, entry.is_dir, app.device);
  // toggle_favorite's result picks the message: true gives "Pinned '…'", false gives "Removed
  // '…'".
  app.status = (added ? text::kPinned : text::kUnpinned).format(app.is_english, {entry.name});
  relist(app);
  return screen::Browse{};
}

AppState back_up_saves(ExplorerState& app) {
  std::error_code ec;
  BackupOptions options;
  const std::filesystem::path& card = app.device.sd_card;
  // The error_code form of exists returns false instead of throwing, so an unreadable card falls
  // back to the working directory ".".
  options.root = std::filesystem::exists(card, ec) ? card : ".";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock reading before the epoch gives a negative count, which is stored as 0 rather than
  // wrapping in the unsigned field.
  options.unix_seconds = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  Result<BackupDone> done = backup_saves(options);
  if (done) {
    app.status =
        text::kBackedUp.format(app.is_english, {count_text(done->saves), done->archive_name});
    measure_card_space(app);
  } else {
    // Failure shows the fixed prefix followed by the backup's own error message.
    app.status = std::string(text::kBackupFailed) + done.error().message;
  }
  return screen::Browse{};
}

std::string update_label(const ExplorerState& app) {
  const std::string base(text::kUpdate.pick(app.is_english));
  // Before any update check the label is the plain base text.
  if (!app.last_update) return base;
  const Bilingual ready{text::kUpdateReady, text::kUpdateReady};
  const Bilingual latest{text::kUpdateLatest, text::kUpdateLatest};
  // Both Bilingual wrappers hold the same text, so the language flag does not matter. A found
  // update shows the offered version; otherwise kAppVersion is shown.
  return app.last_update->has_update ? ready.format(true, {base, app.last_update->latest_version})
                                     : latest.format(true, {base, kAppVersion});
}

// The label of an item that names the marked entries when there are two or more.
std::string marked_label(const ExplorerState& app, const Bilingual& many, const Bilingual& one) {
  const std::size_t marked = marked_count(app);
  // With three marked, the label reads e.g. "Copy (3 selected items)". With one or none, the
  // single-item text is used.
  return marked >= 2 ? many.format(app.is_english, {count_text(marked)})
                     : std::string(one.pick(app.is_english));
}

std::string paste_label(const ExplorerState& app) {
  const bool en = app.is_english;
  if (app.clipboard.empty()) return std::string(text::kPasteEmpty.pick(en));
  const std::string c = count_text(app.clipboard.paths.size());
  // The count is the number of remembered paths. Cut mode picks the move wording, e.g. "Paste /
  // Move Here (2 items)".
  return (app.clipboard.mode == ClipboardMode::Cut ? text::kPasteMove : text::kPasteCopy)
      .format(en, {c});
}

std::string pin_label(const ExplorerState& app) {
  const FileEntry* entry = actionable_entry(app);
  // Unpin is offered only when an actionable entry is already a favorite. With no entry the label
  // is Pin.
  return std::string(
      (entry && entry->is_favorite ? text::kUnpin : text::kPin).pick(app.is_english));
}

AppState share_or_stay(ExplorerState& app, int item) {
  // When sharing gives a next state, that state follows; otherwise the menu stays on the share
  // item.
  if (auto next = share_highlighted_entry(app)) return std::move(*next);
  return screen::OperationsMenu{item};
}

AppState switch_language(ExplorerState& app, int item) {
  // The menu stays open so every label is redrawn at once in the new language.
  app.status = toggle_language(app.is_english, app.device);
  return screen::OperationsMenu{item};
}

// One row of the menu: what the item is called and what choosing it does. The returned state is
// the next one (the menu itself for items that keep it open).
struct MenuItem {
  std::string (*label)(const ExplorerState& app);
  AppState (*run)(ExplorerState& app, int item);
};

// The items in the order the menu shows them.
const MenuItem kMenu[] = {
    {[](const ExplorerState& app) { return marked_label(app, text::kCopyMany, text::kCopyOne); },
     [](ExplorerState& app, int) { return remember_for_paste(app, false); }},
    {[](const ExplorerState& app) { return marked_label(app, text::kCutMany, text::kCutOne); },
     [](ExplorerState& app, int) { return remember_for_paste(app, true); }},
    {paste_label, [](ExplorerState& app, int) { return paste_clipboard(app); }},
    {[](const ExplorerState& app) {
       return marked_label(app, text::kDeleteMany, text::kDeleteOne);
     },
     [](ExplorerState&, int) -> AppState { return screen::ConfirmDelete{}; }},
    {[](const ExplorerState& app) { return std::string(text::kShare.pick(app.is_english)); },
     share_or_stay},
    {pin_label, [](ExplorerState& app, int) { return pin_highlighted(app); }},
    {[](const ExplorerState& app) { return std::string(text::kOrganize.pick(app.is_english)); },
     [](ExplorerState& app, int) { return start_organize(app); }},
    {[](const ExplorerState& app) { return std::string(text::kBackup.pick(app.is_english)); },
     [](ExplorerState& app, int) { return back_up_saves(app); }},
    {[](const ExplorerState& app) { return std::string(text::kLanguage.pick(app.is_english)); },
     switch_language},
    {update_label, [](ExplorerState& app, int) { return open_update_screen(app); }},
};
// Compilation fails when kMenuItems and the table's length drift apart. The order itself is not
// checked.
static_assert(std::size(kMenu) == kMenuItems);

}  // namespace

std::vector<std::filesystem::path> marked_paths(const ExplorerState& app) {
  std::vector<std::filesystem::path> paths;
  for (const FileEntry& entry : app.entries) {
    if (entry.is_marked && !is_parent_row(entry)) paths.push_back(entry.path());
  }
  return paths;
}

std::size_t marked_count(const ExplorerState& app) {
  std::size_t n = 0;
  // The bool adds 1 for each marked entry that is not "..".
  for (const FileEntry& entry : app.entries) n += entry.is_marked && !is_parent_row(entry);
  return n;
}

std::string menu_item_label(const ExplorerState& app, int item) {
  // An out-of-range item gets an empty label.
  if (item < 0 || item >= kMenuItems) return {};
  return kMenu[item].label(app);
}

AppState remember_for_paste(ExplorerState& app, bool cut) {
  std::vector<std::filesystem::path> paths = marked_paths(app);
  // Without marks the highlighted entry is used. With no entry or "..", the menu closes and the
  // clipboard is kept.
  if (paths.empty()) {
    const FileEntry* entry = highlighted_entry(app);
    if (!entry || is_parent_row(*entry)) return screen::Browse{};
    paths.push_back(entry->path());
  }
  const std::string n = count_text(paths.size());
  // The clipboard is replaced, not extended. Marking two entries and copying leaves exactly those
  // two paths, with status "Copied 2 item(s) to clipboard".
  app.clipboard.paths = std::move(paths);
  app.clipboard.mode = cut ? ClipboardMode::Cut : ClipboardMode::Copy;
  app.status = (cut ? text::kCutDone : text::kCopied).format(app.is_english, {n});
  return screen::Browse{};
}

AppState paste_clipboard(ExplorerState& app) {
  const bool en = app.is_english;
  if (app.clipboard.empty()) {
    app.status = text::kClipboardEmpty.pick(en);
    return screen::Browse{};
  }
  // The favorites hub is no folder to paste into, so the clipboard is left as it was.
  if (showing_favorites_hub(app)) {
    app.status = text::kPasteIntoFavorites.pick(en);
    return screen::Browse{};
  }
  const bool cut = app.clipboard.mode == ClipboardMode::Cut;
  OpContext context;
  context.root = app.device.sd_card;
  const PasteOutcome outcome =
      paste_paths(app.clipboard.paths, app.clipboard.mode, app.current_dir, context);
  // A refusal names the offending path's last component and leaves the clipboard unchanged, so the
  // user can paste elsewhere.
  if (outcome.refused) {
    app.status =
        text::kPasteIntoItself.format(en, {lossy_utf8(outcome.refused->filename().native())});
    return screen::Browse{};
  }
  const std::string_view verb = (cut ? text::kVerbMoved : text::kVerbPasted).pick(en);
  if (outcome.failed == 0) {
    app.status = text::kPasted.format(en, {verb, count_text(outcome.pasted)});
  } else {
    // The arguments are pasted, total, verb. With 3 moved and 1 failed the status reads "3 of 4
    // item(s) moved here; …".
    app.status = text::kPastedSome.format(
        en, {count_text(outcome.pasted), count_text(outcome.pasted + outcome.failed), verb});
  }
  // After a move the sources are gone, so the paths are dropped. After a copy they stay for
  // another paste. The mode returns to Copy either way.
  if (cut) app.clipboard.paths.clear();
  app.clipboard.mode = ClipboardMode::Copy;
  measure_card_space(app);
  relist(app);
  return screen::Browse{};
}

std::string delete_question(const ExplorerState& app) {
  const bool en = app.is_english;
  std::size_t marked = 0;
  const FileEntry* named = nullptr;
  for (const FileEntry& entry : app.entries) {
    if (!entry.is_marked || is_parent_row(entry)) continue;
    // Only the first marked entry is remembered; it is named when it is the only one.
    if (++marked == 1) named = &entry;
  }
  if (marked >= 2) return text::kDeleteAskMany.format(en, {count_text(marked)});
  if (marked == 0) named = highlighted_entry(app);
  // With nothing marked the highlighted entry is named. With none at all, the question quotes an
  // empty name.
  return text::kDeleteAskOne.format(en, {named ? std::string_view(named->name) : ""});
}

AppState delete_entries(ExplorerState& app) {
  const bool en = app.is_english;
  std::vector<std::filesystem::path> paths = marked_paths(app);
  const bool from_marks = !paths.empty();
  std::string name;
  if (!from_marks) {
    const FileEntry* entry = actionable_entry(app);
    // Without marks and without an actionable entry, nothing is deleted and the status is left as
    // it was.
    if (!entry) return screen::Browse{};
    paths.push_back(entry->path());
    name = entry->name;
  }
  OpContext context;
  context.root = app.device.sd_card;
  const DeleteOutcome outcome = delete_paths(paths, context);
  // Marks report counts, e.g. "Could not delete 1 of 3 selected items". A single entry reports its
  // name.
  if (from_marks) {
    app.status = outcome.failed == 0
                     ? text::kDeletedMany.format(en, {count_text(paths.size())})
                     : text::kDeleteFailedMany.format(
                           en, {count_text(outcome.failed), count_text(paths.size())});
  } else {
    app.status =
        (outcome.failed == 0 ? text::kDeletedOne : text::kDeleteFailedOne).format(en, {name});
  }
  relist(app);
  // The selection is kept within the shorter list. With 10 entries, the last selected and 2
  // deleted, selected goes from 9 to 7. An empty list keeps the old index.
  if (!app.entries.empty()) app.selected = std::min(app.selected, app.entries.size() - 1);
  return screen::Browse{};
}

AppState run_menu_item(ExplorerState& app, int item) {
  // An out-of-range item runs nothing and keeps the menu on that index.
  if (item < 0 || item >= kMenuItems) return screen::OperationsMenu{item};
  return kMenu[item].run(app, item);
}

}  // namespace lumo
