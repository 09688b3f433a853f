/*
 * Builds the HTML of share pages from four templates linked in as byte arrays with separate
 * lengths. fill_template puts arguments into "{0}" to "{9}" placeholders by scanning the template
 * only. share_page_html fills the page template with the item's name, icon, meta line, download
 * link, button label, address and port. For a folder it also adds a list card made from one
 * row-template fill per ShareRow. share_not_found_html fills the not-found template. Names and
 * request text go through html_escape, after lossy_utf8 where their bytes may not be UTF-8.
 */
#include "share_page.h"

#include <algorithm>

#include "files/listing.h"
#include "files/sizes.h"
#include "unicode_case.h"
#include "url_codec.h"
#include "utf8_text.h"
#include "web/html_escape.h"
#include "web/safe_join.h"

extern "C" {
extern const unsigned char SHARE_PAGE_TEMPLATE[];
extern const std::size_t SHARE_PAGE_TEMPLATE_size;
extern const unsigned char SHARE_FILE_LIST_TEMPLATE[];
extern const std::size_t SHARE_FILE_LIST_TEMPLATE_size;
extern const unsigned char SHARE_FILE_ROW_TEMPLATE[];
extern const std::size_t SHARE_FILE_ROW_TEMPLATE_size;
extern const unsigned char SHARE_NOT_FOUND_TEMPLATE[];
extern const std::size_t SHARE_NOT_FOUND_TEMPLATE_size;
}

namespace lumo {
namespace {

// Shown in the size column for a folder row instead of a byte count.
constexpr std::string_view kFolderSizeText = "Thư mục";

std::string_view embedded(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// Escaped display text of any bytes.
std::string shown(std::string_view bytes) {
  // lossy_utf8 comes before escaping, so raw file-name bytes that are not UTF-8 still become
  // displayable text.
  return html_escape(lossy_utf8(bytes));
}

std::string list_card(const ShareFolderSummary& folder, std::string_view rel) {
  const std::string_view row_template = share_file_row_template();
  std::string rows;
  for (const ShareRow& row : folder.rows) {
    const std::string size = row.is_dir ? std::string(kFolderSizeText) : size_text(row.size);
    // The row link is the item's rel, a slash and the row's name, encoded as one string. For the
    // root, rel is "", which gives "/name".
    const std::string link = url_encode(std::string(rel) + "/" + row.name);
    rows += fill_template(row_template, {file_icon(name_extension(row.name), row.is_dir),
                                         shown(row.name), html_escape(size), html_escape(link)});
  }
  // The count is the folder's full count, not the number of rows. A folder of 120 entries shows
  // 120 while listing at most kShareListRows.
  return fill_template(share_file_list_template(), {std::to_string(folder.count), rows});
}

}  // namespace

std::string_view share_page_template() {
  return embedded(SHARE_PAGE_TEMPLATE, SHARE_PAGE_TEMPLATE_size);
}
std::string_view share_file_list_template() {
  return embedded(SHARE_FILE_LIST_TEMPLATE, SHARE_FILE_LIST_TEMPLATE_size);
}
std::string_view share_file_row_template() {
  return embedded(SHARE_FILE_ROW_TEMPLATE, SHARE_FILE_ROW_TEMPLATE_size);
}
std::string_view share_not_found_template() {
  return embedded(SHARE_NOT_FOUND_TEMPLATE, SHARE_NOT_FOUND_TEMPLATE_size);
}

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 256);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t open = tmpl.find('{', pos);
    if (open == std::string_view::npos || open + 2 >= tmpl.size()) break;
    const char digit = tmpl[open + 1];
    // Only one digit below args.size() counts. With three arguments, "{7}" and "{12}" stay
    // literal.
    const bool placeholder = digit >= '0' && digit <= '9' && tmpl[open + 2] == '}' &&
                             static_cast<std::size_t>(digit - '0') < args.size();
    out.append(tmpl.substr(pos, open - pos));
    if (placeholder) {
      out.append(*(args.begin() + (digit - '0')));
      pos = open + 3;
    } else {
      // A '{' that is not a placeholder is copied, and the scan resumes right after it. "{{0}"
      // therefore gives "{" followed by argument 0.
      out.push_back('{');
      pos = open + 1;
    }
  }
  out.append(tmpl.substr(std::min(pos, tmpl.size())));
  return out;
}

std::string_view name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Examples: "song.MP3" gives "MP3", "a.tar.gz" gives "gz", ".bashrc" gives "", and "name." gives
  // "" because nothing follows the dot.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string share_page_html(const ShareItem& item, const ShareFolderSummary* folder,
                            std::string_view address, std::uint16_t port) {
  const std::string extension(name_extension(item.name));
  // The root's rel is "", so it is sent as "/". The link goes back through the query route with
  // the download flag set.
  const std::string link =
      "/share?path=" + url_encode(item.rel.empty() ? "/" : item.rel) + "&download=1";
  std::string meta, label, card;
  if (item.is_dir) {
    const ShareFolderSummary empty;
    // With no summary given, a folder shows 0 entries of size 0 and an empty list.
    const ShareFolderSummary& listed = folder != nullptr ? *folder : empty;
    meta = "📁 Thư mục • " + std::to_string(listed.count) + " tệp tin (" + size_text(listed.total) +
           ")";
    label = "📦 Tải Cả Thư Mục (.ZIP)";
    card = list_card(listed, item.rel);
  } else {
    const std::string size = size_text(item.size);
    meta = "💾 " + size + " • Định dạng ." + to_upper_full(extension);
    label = "📥 Tải Về Điện Thoại (" + size + ")";
  }
  // The argument order must match the template's {0} to {7}. For a file, card is empty, so {7}
  // adds nothing.
  return fill_template(
      share_page_template(),
      {html_escape(item.name), file_icon(extension, item.is_dir), html_escape(meta),
       html_escape(link), html_escape(label), html_escape(address), std::to_string(port), card});
}

std::string share_not_found_html(std::string_view text, std::string_view address,
                                 std::uint16_t port) {
  return fill_template(share_not_found_template(),
                       {shown(text), html_escape(address), std::to_string(port)});
}

}  // namespace lumo
