// Filling a run of 32-bit pixels with one colour, at the speed of the C library's wide memset
// (vector stores) rather than a plain loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace lumo {

inline void fill_pixels(std::uint32_t* pixels, std::size_t count, std::uint32_t colour) {
  static_assert(sizeof(wchar_t) == sizeof(std::uint32_t), "wchar_t must be 32 bits wide");
  std::wmemset(reinterpret_cast<wchar_t*>(pixels), static_cast<wchar_t>(colour), count);
}

}  // namespace lumo
