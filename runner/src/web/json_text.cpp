/*
 * Writes text as JSON string literals, byte for byte as json_text would. escaped_size gives each
 * byte's escaped length. json_string_length sums these lengths, so a caller can reserve space
 * before append_json_string copies runs of plain bytes and escapes the rest. Both functions first
 * replace invalid UTF-8 through lossy_utf8, so the two always agree.
 */
#include "web/json_text.h"

#include "utf8_text.h"

namespace lumo {
namespace {

// The bytes `c` takes inside a JSON string literal: itself, a two-byte escape or \u00XX.
constexpr std::size_t escaped_size(unsigned char c) {
  // Bytes 0x80 and above count as 1, so UTF-8 sequences pass through unchanged.
  if (c >= 0x20) return c == '"' || c == '\\' ? 2 : 1;
  return c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 2 : 6;
}

}  // namespace

std::size_t json_string_length(std::string_view text) {
  if (!is_valid_utf8(text)) return json_string_length(lossy_utf8(text));
  // The 2 counts the surrounding quotes; each escaped byte then adds its extra size, for example a
  // newline adds 1 and 0x01 adds 5.
  std::size_t length = 2 + text.size();
  for (const char c : text) length += escaped_size(static_cast<unsigned char>(c)) - 1;
  return length;
}

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    append_json_string(out, lossy_utf8(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Plain bytes are not copied one at a time but as a whole run when the next escaped byte or the
  // end is reached.
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (escaped_size(c) == 1) continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  // Copies the run of plain bytes after the last escaped byte, or the whole text when nothing
  // needed escaping.
  out.append(text.substr(plain));
  out.push_back('"');
}

}  // namespace lumo
