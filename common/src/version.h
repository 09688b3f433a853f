/*
 * Names the application and its version as compile-time string constants.
 */
#pragma once

#include <string_view>

namespace lumo {

inline constexpr std::string_view kAppId = "lumo-file";
inline constexpr std::string_view kAppVersion = "1.2.2";

}  // namespace lumo
