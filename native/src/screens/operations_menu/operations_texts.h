// Every text of the operations menu, the delete question and the status lines of the menu's
// actions, in both languages.
#pragma once

#include "draw/bilingual.h"

namespace lumo::ops_text {

// Menu labels.
inline constexpr Bilingual kCopyMany{"Copy ({} selected items)", "Sao Chép (Copy {} mục đã chọn)"};
// English text comes first, Vietnamese second. This label is shown when fewer than two entries are
// marked; copy then takes the one marked entry or, with none, the highlighted one.
inline constexpr Bilingual kCopyOne{"Copy (Selected item)", "Sao Chép (Copy mục này)"};
// The {} is the number of marked entries; this text is used only for two or more.
inline constexpr Bilingual kCutMany{"Cut / Move ({} selected items)",
                                    "Cắt / Di Chuyển (Cut {} mục)"};
inline constexpr Bilingual kCutOne{"Cut / Move (Selected item)", "Cắt / Di Chuyển (Cut mục này)"};
// Shown while the clipboard holds no paths; it has no slot.
inline constexpr Bilingual kPasteEmpty{"Paste Here (Clipboard empty)",
                                       "Dán Vào Đây (Bộ nhớ đệm trống)"};
// Chosen when the clipboard is in Cut mode, while kPasteCopy is used otherwise. The {} is the
// number of remembered paths.
inline constexpr Bilingual kPasteMove{"Paste / Move Here ({} items)",
                                      "Dán / Di Chuyển Vào Đây ({} mục)"};
inline constexpr Bilingual kPasteCopy{"Paste / Copy Here ({} items)",
                                      "Dán / Sao Chép Vào Đây ({} mục)"};
inline constexpr Bilingual kDeleteMany{"Delete Permanently ({} selected items)",
                                       "Xóa Vĩnh Viễn ({} mục đã chọn)"};
inline constexpr Bilingual kDeleteOne{"Delete Permanently (Selected item)",
                                      "Xóa Vĩnh Viễn (Xóa mục này)"};
inline constexpr Bilingual kShare{"Send to Phone (QR Code)", "Bắn File Sang Điện Thoại (Mã QR)"};
// Shown only when the highlighted, actionable entry is already a favorite; kPin covers every other
// case.
inline constexpr Bilingual kUnpin{"★ Unpin from Favorites", "★ Bỏ Ghim Khỏi Mục Yêu Thích"};
inline constexpr Bilingual kPin{"★ Pin to Favorites", "★ Ghim Vào Mục Yêu Thích (Favorites)"};
inline constexpr Bilingual kOrganize{"Smart Organize (Auto-sort ROMs/Saves)",
                                     "Tự Sắp Xếp ROM & File (Smart Organize)"};
inline constexpr Bilingual kBackup{"1-Click Game Save Backup (Time Machine)",
                                   "Sao Lưu Save Game 1 Chạm (Time Machine)"};
// Each text names the current language and the one A switches to. The label therefore changes
// right after a switch, while the menu stays open.
inline constexpr Bilingual kLanguage{"Language: English (Press [A] to switch to Tiếng Việt)",
                                     "Ngôn Ngữ: Tiếng Việt (Bấm [A] đổi sang English)"};
inline constexpr Bilingual kUpdate{"Check for Updates (OTA)", "Cập Nhật Phần Mềm (OTA)"};
// Filled with the update label and a version; Vietnamese words in both languages.
inline constexpr std::string_view kUpdateReady = "{} (★ v{} Sẵn Sàng)";
// In both update texts the first {} is the kUpdate label. kUpdateReady's second {} is the offered
// version, and kUpdateLatest's is the app's own version.
inline constexpr std::string_view kUpdateLatest = "{} (v{} - Mới Nhất)";

// Menu frame.
inline constexpr Bilingual kMenuTitle{"File Operations & Manager",
                                      "Bảng Thao Tác Tập Tin (File Manager)"};
inline constexpr Bilingual kMenuHelp{"Use D-Pad to navigate, press [A] to execute, [B] to close",
                                     "Dùng D-Pad di chuyển, bấm [A] Thực hiện, [B] Đóng lại"};
// Only one language is given here, so the footer reads the same in both settings.
inline constexpr std::string_view kMenuFooter =
    "Phím [A]: Thực hiện   •   Phím [B] / [START]: Hủy & Đóng lại";

// The delete question.
inline constexpr Bilingual kDeleteTitle{"Confirm Deletion", "Xác Nhận Xóa Tập Tin"};
// The {} is the count of marked entries; this question is used only for two or more.
inline constexpr Bilingual kDeleteAskMany{
    "Are you sure you want to permanently delete {} selected items?",
    "Bạn có chắc muốn xóa vĩnh viễn {} mục đã chọn khỏi thẻ nhớ không?"};
// The {} is the one marked entry's name or, with none marked, the highlighted entry's name; it is
// empty when there is no entry.
inline constexpr Bilingual kDeleteAskOne{"Are you sure you want to permanently delete '{}'?",
                                         "Bạn có chắc muốn xóa vĩnh viễn '{}' khỏi thẻ nhớ không?"};
// The dialog wraps this warning to at most two lines of 18 pixels.
inline constexpr Bilingual kDeleteWarning{"This operation cannot be undone from MicroSD.",
                                          "Thao tác này không thể hoàn tác sau khi xóa."};
inline constexpr Bilingual kDeleteConfirm{"[A] Confirm Delete", "[A] Xác Nhận Xóa"};
inline constexpr Bilingual kDeleteCancel{"[B] Cancel", "[B] Hủy Bỏ"};

// Status lines.
inline constexpr Bilingual kCopied{"Copied {} item(s) to clipboard",
                                   "Đã sao chép {} mục vào bộ nhớ đệm"};
// The {} is the number of paths just remembered.
inline constexpr Bilingual kCutDone{"Cut {} item(s) (Ready to move)",
                                    "Đã cắt {} mục (Sẵn sàng di chuyển)"};
inline constexpr Bilingual kClipboardEmpty{"Clipboard is empty. Copy or Cut an item first.",
                                           "Bộ nhớ đệm trống. Hãy sao chép hoặc cắt file trước."};
// The slots are verb, then count: e.g. "Successfully moved 2 item(s) here!".
inline constexpr Bilingual kPasted{"Successfully {} {} item(s) here!",
                                   "Đã {} {} mục vào đây thành công!"};
// These verbs fill the verb slot of kPasted and kPastedSome, according to the clipboard mode.
inline constexpr Bilingual kVerbMoved{"moved", "di chuyển"};
inline constexpr Bilingual kVerbPasted{"pasted", "dán"};
// The slots are pasted count, total and verb, in that order, unlike kPasted. With 3 of 4 copied:
// "3 of 4 item(s) pasted here; …".
inline constexpr Bilingual kPastedSome{
    "{} of {} item(s) {} here; the others failed and stay as they were",
    "{} / {} mục đã {} vào đây; các mục còn lại bị lỗi và giữ nguyên"};
// The {} is the last component of the path the paste refused.
inline constexpr Bilingual kPasteIntoItself{
    "Cannot paste '{}' into itself or one of its sub-folders",
    "Không thể dán '{}' vào chính nó hoặc thư mục con của nó"};
// Shown when a paste is tried while the favorites hub is the view.
inline constexpr Bilingual kPasteIntoFavorites{
    "Favorites hold no files: open a folder to paste into",
    "Mục Yêu Thích không chứa tập tin: hãy mở một thư mục để dán"};
// Both pin texts take the entry's name.
inline constexpr Bilingual kPinned{"Pinned '{}' to Favorites ★", "Đã ghim '{}' vào Yêu Thích ★"};
inline constexpr Bilingual kUnpinned{"Removed '{}' from Favorites", "Đã bỏ ghim '{}'"};
// The {} is the number of marked paths deleted.
inline constexpr Bilingual kDeletedMany{"Deleted {} selected items", "Đã xóa {} mục thành công"};
inline constexpr Bilingual kDeletedOne{"Deleted '{}'", "Đã xóa '{}' thành công"};
// The first {} counts the failures and the second counts all marked paths, e.g. 1 of 3.
inline constexpr Bilingual kDeleteFailedMany{"Could not delete {} of {} selected items",
                                             "Không xóa được {} trong {} mục đã chọn"};
inline constexpr Bilingual kDeleteFailedOne{"Could not delete '{}'", "Không xóa được '{}'"};
// The slots are the number of saves backed up, then the archive name under Backups.
inline constexpr Bilingual kBackedUp{"Backed up {} saves -> Backups/{}",
                                     "Đã sao lưu {} save game -> Backups/{}"};
// Vietnamese prefix in both languages, the error text after it English.
inline constexpr std::string_view kBackupFailed = "Lỗi sao lưu: ";

}  // namespace lumo::ops_text
