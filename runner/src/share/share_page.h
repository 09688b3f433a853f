// The share page of a file or folder and the page for a share link that finds nothing. Both are
// filled from templates embedded beside this code; every text put into them is HTML-escaped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "share_folder_summary.h"

namespace lumo {

std::string_view share_page_template();       // {0} name .. {7} list card
std::string_view share_file_list_template();  // {0} count, {1} rows
std::string_view share_file_row_template();   // {0} icon, {1} name, {2} size, {3} encoded path
std::string_view share_not_found_template();  // {0} share text, {1} address, {2} port

// Replaces each "{N}" (one digit naming an argument) by that argument, scanning the template only,
// so braces in the arguments and in the page's style sheet stay as they are.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args);

// The part of a file name after its last dot (raw bytes); empty without a dot or for a name whose
// only dot is its first character.
std::string_view name_extension(std::string_view name);

// What the page shows of the shared item.
struct ShareItem {
  std::string name;  // display name (UTF-8)
  std::string rel;   // path below the storage root (UTF-8), "" for the root itself
  bool is_dir = false;
  std::uint64_t size = 0;  // a file's length
};

std::string share_page_html(const ShareItem& item, const ShareFolderSummary* folder,
                            std::string_view address, std::uint16_t port);

// `text` is the share text as it reached the handler, shown escaped.
std::string share_not_found_html(std::string_view text, std::string_view address,
                                 std::uint16_t port);

}  // namespace lumo
