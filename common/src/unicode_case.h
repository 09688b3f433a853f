// Full Unicode case mapping (UnicodeData.txt plus the unconditional rules of SpecialCasing.txt),
// independent of the process locale, so static programs behave the same on every device.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// Upper case with the full mapping: one character may become several (U+00DF -> "SS",
// U+017F -> "S"). Invalid UTF-8 bytes are read as U+FFFD first.
std::string to_upper_full(std::string_view text);

// Lower case with the full mapping (U+0130 -> "i\u0307"); a capital sigma at the end of a word
// becomes the final sigma U+03C2. Invalid UTF-8 bytes are read as U+FFFD first.
std::string to_lower_full(std::string_view text);

// The version of the Unicode Character Database the tables were built from, such as "15.0.0".
std::string_view unicode_version();

}  // namespace lumo
