// Request texts become paths only through the checked helper.
#include "web/request_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumo {
namespace {

// Both uses trim and drop "." segments and refuse "..", NUL and the like. Only Change also demands
// valid UTF-8, so "bad\xFF.txt" is readable but cannot be changed. The root gives an empty
// component list.
TEST(CheckRequestPath, ReadsAndChangesUnderTheRoot) {
  struct Case {
    std::string text;
    PathUse use;
    std::optional<std::string> full;  // nullopt: refused
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"Roms/GBA", PathUse::Read, "/card/Roms/GBA", {"Roms", "GBA"}},
      {"/./Roms//", PathUse::Change, "/card/Roms", {"Roms"}},
      {"", PathUse::Change, "/card", {}},
      {"\\.", PathUse::Read, "/card", {}},
      {"Trò chơi/ゲーム", PathUse::Change, "/card/Trò chơi/ゲーム", {"Trò chơi", "ゲーム"}},
      {"bad\xFF.txt", PathUse::Read, "/card/bad\xFF.txt", {"bad\xFF.txt"}},
      {"bad\xFF.txt", PathUse::Change, std::nullopt, {}},
      {"Roms/\xC0\xAE\xC0\xAE", PathUse::Change, std::nullopt, {}},  // overlong "..": not UTF-8
      {"\xED\xA0\x80", PathUse::Change, std::nullopt, {}},           // a lone surrogate
      {std::string("..\0", 3), PathUse::Read, std::nullopt, {}},
      {std::string("Roms\0", 5), PathUse::Change, std::nullopt, {}},
      {"Roms/..", PathUse::Read, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // "/card" is the root for every case, so each full path below starts with it.
    const auto got = check_request_path("/card", c.text, c.use);
    ASSERT_EQ(got.has_value(), c.full.has_value());
    if (!got) continue;
    EXPECT_EQ(got->full.path().string(), *c.full);
    EXPECT_EQ(got->components, c.components);
    // is_root holds exactly when no components remain, as with "" or "\.".
    EXPECT_EQ(got->is_root(), c.components.empty());
  }
}

// A NUL anywhere refuses the text, because a system call would see only the part before it.
TEST(SysPath, RefusesTextsHoldingANulByte) {
  EXPECT_TRUE(SysPath::from("/card/Roms"));
  EXPECT_FALSE(SysPath::from(std::string("/card/..\0x", 10)));
  EXPECT_FALSE(SysPath::from(std::string("\0", 1)));
}

}  // namespace
}  // namespace lumo
