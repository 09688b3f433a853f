/*
 * Converts UTF-8 text to full upper or lower case. ASCII bytes are handled without decoding; other
 * characters go through binary searches in the tables from unicode_case_tables.inc, first the
 * one-to-many mappings and then the delta ranges. Lower casing decodes the whole text when it may
 * hold a capital sigma, because the sigma's form depends on the characters on both sides. Every
 * table must be sorted by its first field for the searches to work.
 */
#include "unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "utf8_text.h"

namespace lumo {
namespace {

// Code points first..last (every `stride`-th one) map to code point + delta.
struct CaseRange {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t delta;
  // With stride 2 and first 0x100, only 0x100, 0x102, 0x104 and so on are mapped; 0x101 is left
  // alone.
  std::uint32_t stride;
};

// Only the first `count` entries of `chars` are used; the table is sorted by cp for find_multi.
struct MultiMapping {
  std::uint32_t cp;
  std::uint32_t count;
  std::uint32_t chars[3];
};

// Inclusive bounds; the table is sorted by first for in_ranges.
struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

#include "unicode_case_tables.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

template <std::size_t N>
const MultiMapping* find_multi(const MultiMapping (&table)[N], char32_t cp) {
  const auto it = std::lower_bound(std::begin(table), std::end(table), std::uint32_t{cp},
                                   [](const MultiMapping& m, std::uint32_t c) { return m.cp < c; });
  // Nothing unless the entry found by lower_bound has exactly this code point.
  return it != std::end(table) && it->cp == cp ? it : nullptr;
}

template <std::size_t N>
char32_t map_single(const CaseRange (&table)[N], char32_t cp) {
  // The last range starting at or before cp; ranges never overlap.
  const auto it = std::upper_bound(std::begin(table), std::end(table), std::uint32_t{cp},
                                   [](std::uint32_t c, const CaseRange& r) { return c < r.first; });
  // Code points below the first range start have no mapping.
  if (it == std::begin(table)) return cp;
  const CaseRange& r = *std::prev(it);
  // With first 0x100, last 0x12F, stride 2 and delta 1: 0x102 gives offset 2 and maps to 0x103;
  // 0x101 gives offset 1 and stays; 0x130 lies past last and stays.
  if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
  // The sum is taken in 64 bits so a negative delta cannot wrap around in unsigned arithmetic.
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
}

template <std::size_t N>
bool in_ranges(const CodePointRange (&table)[N], char32_t cp) {
  const auto it =
      std::upper_bound(std::begin(table), std::end(table), std::uint32_t{cp},
                       [](std::uint32_t c, const CodePointRange& r) { return c < r.first; });
  // Inside only when the last range starting at or before cp also ends at or after it.
  return it != std::begin(table) && cp <= std::prev(it)->last;
}

template <std::size_t NM, std::size_t NR>
void append_mapped(std::string& out, char32_t cp, const MultiMapping (&multi)[NM],
                   const CaseRange (&single)[NR]) {
  // A one-to-many mapping takes precedence over the range table.
  if (const MultiMapping* m = find_multi(multi, cp)) {
    for (std::uint32_t i = 0; i < m->count; ++i) append_utf8(out, m->chars[i]);
    return;
  }
  append_utf8(out, map_single(single, cp));
}

bool is_cased(char32_t cp) {
  return in_ranges(kCased, cp);
}
bool is_case_ignorable(char32_t cp) {
  return in_ranges(kCaseIgnorable, cp);
}

// After skipping case-ignorable characters, is the next character cased?
template <typename It>
bool case_ignorable_then_cased(It begin, It end) {
  const It it = std::find_if(begin, end, [](char32_t c) { return !is_case_ignorable(c); });
  // An empty or all-ignorable stretch counts as no cased character.
  return it != end && is_cased(*it);
}

// A capital sigma ends a word when a cased letter comes before it and none after it (both looked
// for past case-ignorable characters such as apostrophes and combining marks).
bool is_final_sigma(const std::u32string& cps, std::size_t i) {
  // rbegin() + (size - i) points at cps[i - 1] and walks backwards; with size 5 and i 3 it starts
  // at cps[2].
  return case_ignorable_then_cased(cps.rbegin() + static_cast<std::ptrdiff_t>(cps.size() - i),
                                   cps.rend()) &&
         !case_ignorable_then_cased(cps.begin() + static_cast<std::ptrdiff_t>(i + 1), cps.end());
}

}  // namespace

std::string to_upper_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      // ASCII letters differ from their capitals by 0x20.
      out.push_back(static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte));
      ++pos;
      continue;
    }
    // next_code_point advances pos past the character, or past an invalid sequence read as U+FFFD.
    next_code_point(text, pos, cp);
    append_mapped(out, cp, kUpperMulti, kUpperRanges);
  }
  return out;
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only texts holding this byte sequence take the slower decoded path; all others use the byte
  // loop below.
  if (text.find("\xCE\xA3") != std::string_view::npos) {
    // The final sigma looks at both neighbours: work on the decoded characters.
    const std::u32string cps = to_code_points(text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (cps[i] == kCapitalSigma) {
        append_utf8(out, is_final_sigma(cps, i) ? kFinalSigma : kSmallSigma);
      } else {
        append_mapped(out, cps[i], kLowerMulti, kLowerRanges);
      }
    }
    return out;
  }
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte));
      ++pos;
      continue;
    }
    next_code_point(text, pos, cp);
    append_mapped(out, cp, kLowerMulti, kLowerRanges);
  }
  return out;
}

std::string_view unicode_version() {
  // Taken from the generated tables.
  return kUnicodeVersion;
}

}  // namespace lumo
