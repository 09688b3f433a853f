// The colour type and the colours the explorer's screens share.
#pragma once

#include <cstdint>

namespace lumo {

using Colour = std::uint32_t;  // 0xAARRGGBB
inline constexpr Colour kBackgroundColour = 0xFF0B0F19;

inline constexpr Colour kLineColour = 0xFF1E293B;  // dividers and borders
inline constexpr Colour kAccent = 0xFF38BDF8;      // highlight and focus
inline constexpr Colour kMutedText = 0xFF94A3B8;
inline constexpr Colour kBrightText = 0xFFF1F5F9;
inline constexpr Colour kWhite = 0xFFFFFFFF;

}  // namespace lumo
