// A text the explorer shows in English or Vietnamese.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace lumo {

struct Bilingual {
  std::string_view english;
  std::string_view vietnamese;

  constexpr std::string_view pick(bool is_english) const {
    return is_english ? english : vietnamese;
  }

  // The chosen text with each "{}" replaced by the next of `values` in order; a "{}" left without
  // a value stays as it is.
  std::string format(bool is_english, std::initializer_list<std::string_view> values) const;
};

}  // namespace lumo
