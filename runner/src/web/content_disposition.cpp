/*
 * Builds a Content-Disposition header from a file name with one pass over its code points. The
 * pass produces the ASCII fallback and notes whether any character had to be replaced. Only in
 * that case is the percent-encoded UTF-8 name added.
 */
#include "web/content_disposition.h"

#include "url_codec.h"
#include "utf8_text.h"

namespace lumo {

std::string attachment_disposition(std::string_view file_name) {
  const std::string name = lossy_utf8(file_name);
  std::string fallback;
  fallback.reserve(name.size());
  std::size_t pos = 0;
  char32_t cp = 0;
  bool plain = true;
  while (next_code_point(name, pos, cp)) {
    // Each code point, not each byte, becomes one "_": "é.txt" gives the fallback "_.txt".
    if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\') {
      fallback.push_back(static_cast<char>(cp));
    } else {
      fallback.push_back('_');
      plain = false;
    }
  }
  std::string header = "attachment; filename=\"" + fallback + "\"";
  // The encoded name is the lossy UTF-8 form, so it matches the fallback character for character.
  if (!plain) header += "; filename*=UTF-8''" + url_encode(name);
  return header;
}

}  // namespace lumo
