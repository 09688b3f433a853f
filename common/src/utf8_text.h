// UTF-8 helpers shared by both programs: lossy decoding, code point iteration, Unicode White_Space
// trimming and cutting text at character boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

// Bytes read as UTF-8; every invalid sequence (maximal subpart, as WHATWG and Rust do it) becomes
// U+FFFD. Valid input is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Decodes the code point starting at `pos` and advances `pos` past it. On an invalid sequence it
// yields U+FFFD and advances past the sequence's maximal subpart (at least one byte), so walking
// any bytes gives the same characters as lossy_utf8. Returns false at the end of the text.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& cp);

void append_utf8(std::string& out, char32_t cp);

std::u32string to_code_points(std::string_view text);

// Unicode White_Space property (the 25 characters of PropList.txt).
bool is_unicode_white_space(char32_t cp);

// Text without Unicode white space at either end; white space inside stays.
std::string_view trim_unicode_white_space(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not end inside a multi-byte character.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// The first eight bytes of a text as a big-endian number: comparing two of them compares the
// texts' beginnings byte by byte (names hold no NUL, so a shorter text padded with zeros sorts
// first). Sorts compare these before they compare whole texts.
std::uint64_t leading_bytes(std::string_view text);

}  // namespace lumo
