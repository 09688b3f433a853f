/*
 * Fills the "{}" holes of the English or Vietnamese text with values in order, copying the text
 * between holes unchanged.
 */
#include "draw/bilingual.h"

namespace lumo {

std::string Bilingual::format(bool is_english,
                              std::initializer_list<std::string_view> values) const {
  const std::string_view pattern = pick(is_english);
  std::string out;
  out.reserve(pattern.size() + 16);
  const auto* next = values.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t hole = pattern.find("{}", pos);
    // With values used up, the rest is copied as is; e.g. "{} of {}" with only "3" gives "3 of
    // {}".
    if (hole == std::string_view::npos || next == values.end()) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, hole - pos));
    out.append(*next++);
    pos = hole + 2;
  }
  return out;
}

}  // namespace lumo
