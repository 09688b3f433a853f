/*
 * Checks full Unicode case mapping against a table of cases. These include one-to-many mappings,
 * the word-final sigma rule, the absence of any Turkish rule, and invalid bytes becoming U+FFFD.
 * Further tests check that ASCII follows plain ASCII rules, and they walk the whole code space to
 * prove every mapping yields valid, non-empty UTF-8. Finally the reported Unicode version is
 * checked for a three-number dotted form.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "unicode_case.h"
#include "utf8_text.h"

namespace lumo {
namespace {

// One table row: a label printed on failure, the input text and the expected mapping.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// Lets expected values be written as code points rather than bytes, relying on append_utf8 for the
// encoding.
std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

// Full upper-casing may lengthen text (sharp s becomes "SS", the fi ligature becomes "FI"). Each
// invalid unit becomes one U+FFFD encoding, while the valid letters around it are still
// upper-cased.
TEST(ToUpperFull, FullMappingIndependentOfLocale) {
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ascii", "up Down 09_-!", "UP DOWN 09_-!"},
      {"long s", utf8(U"\u017Felect"), "SELECT"},
      {"sharp s", utf8(U"stra\u00DFe"), "STRASSE"},
      {"ligature fi", utf8(U"\uFB01le"), "FILE"},
      {"n preceded by apostrophe", utf8(U"\u0149"), utf8(U"\u02BCN")},
      {"iota with dialytika and tonos", utf8(U"\u0390"), utf8(U"\u0399\u0308\u0301")},
      {"alpha with ypogegrammeni", utf8(U"\u1FB3"), utf8(U"\u0391\u0399")},
      {"title case digraph", utf8(U"\u01C5"), utf8(U"\u01C4")},
      {"dotless i, no Turkish rule", utf8(U"i\u0131"), "II"},
      {"micro sign", utf8(U"\u00B5"), utf8(U"\u039C")},
      {"y with diaeresis", utf8(U"\u00FF"), utf8(U"\u0178")},
      {"Vietnamese", utf8(U"ti\u1EBFng vi\u1EC7t"), utf8(U"TI\u1EBENG VI\u1EC6T")},
      {"circled letter", utf8(U"\u24D0"), utf8(U"\u24B6")},
      {"combining ypogegrammeni", utf8(U"\u0345"), utf8(U"\u0399")},
      {"Deseret (four bytes)", utf8(U"\U00010428"), utf8(U"\U00010400")},
      {"no case: CJK, emoji", utf8(U"\u6F22\U0001F3AE"), utf8(U"\u6F22\U0001F3AE")},
      {"already upper", utf8(U"\u00C9\u0391"), utf8(U"\u00C9\u0391")},
      {"invalid bytes",
       "a\xFF"
       "b\xE2\x82",
       "A\xEF\xBF\xBD"
       "B\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper_full(c.in), c.out) << c.name;
}

// Capital sigma lowers to final sigma only when a cased letter comes before it, with combining
// marks and apostrophes skipped, and no cased letter follows. "two sigmas" gives σ then ς, because
// the first is followed by a cased sigma. After a digit or a replacement character there is no
// cased letter before it, so σ results.
TEST(ToLowerFull, FullMappingAndFinalSigma) {
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ascii", "Roms/GBA Zebra.TXT", "roms/gba zebra.txt"},
      {"capital I with dot", utf8(U"\u0130"), utf8(U"i\u0307")},
      {"Latin-1", utf8(U"\u00C0\u00C9\u00DE"), utf8(U"\u00E0\u00E9\u00FE")},
      {"capital sharp s", utf8(U"\u1E9E"), utf8(U"\u00DF")},
      {"Kelvin and ohm signs", utf8(U"\u212A\u2126"), utf8(U"k\u03C9")},
      {"title case digraph", utf8(U"\u01C5"), utf8(U"\u01C6")},
      {"Deseret (four bytes)", utf8(U"\U00010400"), utf8(U"\U00010428")},
      {"word-final sigma", utf8(U"\u039F\u0394\u039F\u03A3"), utf8(U"\u03BF\u03B4\u03BF\u03C2")},
      {"sigma alone", utf8(U"\u03A3"), utf8(U"\u03C3")},
      {"sigma starting a word", utf8(U"\u03A3\u0391"), utf8(U"\u03C3\u03B1")},
      {"sigma inside a word", utf8(U"\u0391\u03A3\u0391"), utf8(U"\u03B1\u03C3\u03B1")},
      {"sigma before a space", utf8(U"\u0391\u03A3 \u0392"), utf8(U"\u03B1\u03C2 \u03B2")},
      {"sigma before a dot", utf8(U"\u0391\u03A3."), utf8(U"\u03B1\u03C2.")},
      {"sigma after a combining mark", utf8(U"A\u0301\u03A3"), utf8(U"a\u0301\u03C2")},
      {"sigma then apostrophe", utf8(U"\u0391\u03A3'"), utf8(U"\u03B1\u03C2'")},
      {"apostrophe then cased", utf8(U"\u0391\u03A3'\u0391"), utf8(U"\u03B1\u03C3'\u03B1")},
      {"two sigmas", utf8(U"\u0391\u03A3\u03A3"), utf8(U"\u03B1\u03C3\u03C2")},
      {"sigma after a digit", utf8(U"1\u03A3"), utf8(U"1\u03C3")},
      {"sigma after invalid byte", "\xFF\xCE\xA3", "\xEF\xBF\xBD\xCF\x83"},
      {"small final sigma stays", utf8(U"\u03C2"), utf8(U"\u03C2")},
      {"invalid bytes", "A\x80", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.name;
}

// Expected results come from shifting by 32, e.g. 'a' (97) becomes 'A' (65); every other byte
// below 0x80 must come back unchanged.
TEST(CaseMapping, AsciiMatchesPlainAsciiRules) {
  for (int b = 0; b < 0x80; ++b) {
    const std::string in(1, static_cast<char>(b));
    const char up = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b);
    const char low = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b);
    EXPECT_EQ(to_upper_full(in), std::string(1, up)) << b;
    EXPECT_EQ(to_lower_full(in), std::string(1, low)) << b;
  }
}

TEST(CaseMapping, EveryCodePointMapsToValidText) {
  // Walks the whole code space: catches table entries that would produce surrogates or garbage.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no UTF-8 form; append_utf8 would turn them into U+FFFD, which is not what is
    // being checked here.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string in = utf8(std::u32string(1, cp));
    const std::string up = to_upper_full(in);
    const std::string low = to_lower_full(in);
    // ASSERT rather than EXPECT, so a bad table stops at the first failing code point, printed in
    // hex.
    ASSERT_TRUE(is_valid_utf8(up) && !up.empty()) << std::hex << static_cast<unsigned>(cp);
    ASSERT_TRUE(is_valid_utf8(low) && !low.empty()) << std::hex << static_cast<unsigned>(cp);
    // Only U+FFFD itself may map to the replacement character; any other code point doing so means
    // a table entry produced something invalid.
    if (up == "\xEF\xBF\xBD" || low == "\xEF\xBF\xBD") {
      ASSERT_EQ(cp, 0xFFFDu);
    }
  }
}

// Only the form is checked (digits.digits.digits), not a particular version.
TEST(CaseMapping, ReportsTheUnicodeVersion) {
  EXPECT_TRUE(std::regex_match(std::string(unicode_version()), std::regex(R"(\d+\.\d+\.\d+)")))
      << unicode_version();
}

}  // namespace
}  // namespace lumo
