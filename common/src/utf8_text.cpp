#include "utf8_text.h"

#include <cstdint>

namespace lumo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;       // the code point, or U+FFFD for an invalid sequence
  std::size_t size;  // bytes consumed: the whole character, or the maximal invalid subpart (>= 1)
  bool valid = true;
};

// Decodes one unit at `pos` (pos < text.size()). An invalid sequence consumes its maximal subpart:
// the longest prefix of a well-formed sequence, or one byte when the first byte cannot start one.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};

  std::size_t need;  // continuation bytes after the lead byte
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;  // allowed range of the first continuation byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }

  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= text.size()) return {kReplacement, i - pos, false};
    const std::uint8_t b = byte(i);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, i - pos, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(pos, d.size));
    }
    pos += d.size;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) return false;
    pos += d.size;
  }
  return true;
}

bool next_code_point(std::string_view text, std::size_t& pos, char32_t& cp) {
  if (pos >= text.size()) return false;
  const Decoded d = decode_at(text, pos);
  cp = d.cp;
  pos += d.size;
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && (cp <= 0xDFFF || cp > 0x10FFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  char32_t cp;
  while (next_code_point(text, pos, cp)) out.push_back(cp);
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Size of the white space character that ends `text`, or 0. UTF-8 synchronises on lead bytes, so
// a complete encoding at the end is always a character of its own.
std::size_t trailing_white_space_size(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<std::uint8_t>(text.back());
  if (c < 0x80) return is_unicode_white_space(c) ? 1 : 0;
  if (c > 0xBF) return 0;
  for (std::size_t n = 2; n <= 3 && n <= text.size(); ++n) {
    std::size_t pos = text.size() - n;
    if ((static_cast<std::uint8_t>(text[pos]) & 0xC0) == 0x80) continue;
    const Decoded d = decode_at(text, pos);
    if (d.valid && d.size == n && is_unicode_white_space(d.cp)) return n;
    return 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Decoded d = decode_at(text, start);
    if (!is_unicode_white_space(d.cp)) break;
    start += d.size;
  }
  text.remove_prefix(start);
  while (std::size_t n = trailing_white_space_size(text)) text.remove_suffix(n);
  return text;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t next = pos + decode_at(text, pos).size;
    if (next > max_bytes) break;
    pos = next;
  }
  return text.substr(0, pos);
}

std::uint64_t leading_bytes(std::string_view text) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v <<= 8;
    if (i < text.size()) v |= static_cast<unsigned char>(text[i]);
  }
  return v;
}

}  // namespace lumo
