// What a share text finds, without a server: whole-component root checks, each step of the lookup
// over a fixture card beside a folder that must never be found, tokens first, a relative root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fs/beneath.h"
#include "share/share_lookup.h"
#include "share/share_tokens.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

TEST(ShareLookupPaths, InsideTheRootComparesWholeComponents) {
  EXPECT_EQ(normal_absolute("/a/b/../c/./d/"), fs::path("/a/c/d"));
  EXPECT_EQ(normal_absolute("/.."), fs::path("/"));
  EXPECT_EQ(normal_absolute("x"), fs::current_path() / "x");
  struct Case {
    const char* root;
    const char* candidate;
    bool inside;
  };
  const Case cases[] = {
      {"/mnt/SDCARD", "/mnt/SDCARD", true},
      {"/mnt/SDCARD", "/mnt/SDCARD/Roms", true},
      {"/mnt/SDCARD", "/mnt/SDCARDX", false},
      {"/mnt/SDCARD", "/mnt/SDCARDX/a", false},
      {"/mnt/SDCARD", "/mnt", false},
      {"/mnt/SDCARD", "/etc/passwd", false},
      {"/", "/etc/passwd", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lexically_within(c.root, c.candidate), c.inside) << c.root << " " << c.candidate;
  }
}

// A card beside a folder that must never be found.
class ShareLookupTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path root = tmp / "SDCARD";
  fs::path outside = tmp / "outside";
  ShareRegistry registry;

  void SetUp() override {
    fs::create_directories(root / "Roms" / "GBA");
    fs::create_directories(root / "Apps");
    fs::create_directories(root / "Saves");
    fs::create_directories(root / "Pictures");
    fs::create_directories(root / ".hidden" / "Inner");
    fs::create_directories(outside / "deep");
    test::write_file(root / "Roms" / "GBA" / "My Game.gba", "game");
    test::write_file(root / "Roms" / "dup.bin", "roms");
    test::write_file(root / "Apps" / "dup.bin", "apps");
    test::write_file(root / "Saves" / "only.sav", "save");
    test::write_file(root / ".hidden" / "Inner" / "found-in-hidden.txt", "h");
    test::write_file(root / "decoy.txt", "decoy");
    test::write_file(root / "top.txt", "top");
    test::write_file(tmp / "secret.txt", "secret");
    test::write_file(outside / "victim.txt", "secret");
    test::write_file(outside / "decoy.txt", "secret");
    test::write_file(outside / "deep" / "linked.txt", "linked");
    fs::create_symlink(root / "Roms" / "GBA", root / "GBA-link");
    fs::create_symlink(outside / "deep", root / "Out");
    fs::create_symlink(outside / "victim.txt", root / "victim-link.txt");
    ::mkfifo((root / "pipe").c_str(), 0644);
    fs::create_directories(root / "Roms" / "Zeta");
    fs::create_directories(root / "Roms" / "Zeta" / "Deeper");
    test::write_file(root / "Roms" / "Zeta" / "Deeper" / "third.txt", "3");
  }

  std::optional<fs::path> find(std::string_view text) {
    return find_share_target(root, registry, text);
  }
};

TEST_F(ShareLookupTest, EachStepFindsWhatItShould) {
  const std::string abs_game = (root / "Roms/GBA/My Game.gba").string();
  const std::string rel_to_cwd = fs::relative(root / "top.txt", fs::current_path()).string();
  struct Case {
    std::string text;
    std::optional<fs::path> expected;  // relative to the root; nullopt: not found
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"Roms/GBA/My Game.gba", fs::path("Roms/GBA/My Game.gba")},
      {"/Roms/GBA/My Game.gba", fs::path("Roms/GBA/My Game.gba")},
      {"\\Roms", fs::path("Roms")},
      {"/", fs::path("")},
      {"Pictures", fs::path("Pictures")},
      {abs_game, fs::path("Roms/GBA/My Game.gba")},               // a path by itself
      {rel_to_cwd, fs::path("top.txt")},                          // relative to the working folder
      {root.string() + "/Roms/../top.txt", fs::path("top.txt")},  // ".." resolved, still inside
      {"My Game.gba", fs::path("Roms/GBA/My Game.gba")},          // scan, second level
      {"dup.bin", fs::path("Roms/dup.bin")},                      // Roms before Apps
      {"only.sav", fs::path("Saves/only.sav")},                   // a search folder
      {"top.txt", fs::path("top.txt")},
      {"Inner", fs::path(".hidden/Inner")},                        // hidden folders are scanned
      {"third.txt", std::nullopt},                                 // three levels down
      {"GBA-link/My Game.gba", fs::path("GBA-link/My Game.gba")},  // a link inside the root
      {"Deep/missing", std::nullopt},                              // a slash: no name search
      {"pipe", std::nullopt},                                      // neither file nor folder
      {"nothing-here", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto hit = find(c.text);
    if (!c.expected) {
      EXPECT_EQ(hit, std::nullopt) << *hit;
    } else {
      ASSERT_TRUE(hit);
      EXPECT_EQ(*hit, normal_absolute(root / *c.expected));
    }
  }
}

TEST_F(ShareLookupTest, NothingOutsideTheRootIsEverFound) {
  const std::string texts[] = {
      "..",
      "../secret.txt",
      "../outside/victim.txt",
      "Roms/../../secret.txt",
      (tmp / "secret.txt").string(),
      (outside / "victim.txt").string(),
      root.string() + "/../secret.txt",
      root.string() + "/Roms/../../outside",
      "secret.txt",
      "victim.txt",
      "outside",
      // The resolved path is what gets served: Out/.. is the root, not the outside folder.
      root.string() + "/Out/../victim.txt",
      std::string("..\0", 3),
      std::string("Roms\0/../..", 11),
      std::string("top.txt\0.exe", 12),
      "top\xff.txt",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto hit = find(text);
    if (hit) {
      EXPECT_TRUE(lexically_within(normal_absolute(root), *hit)) << *hit;
      EXPECT_FALSE(fs::is_regular_file(*hit) && test::read_file(*hit) == "secret") << *hit;
    }
  }
  EXPECT_EQ(find(root.string() + "/Out/../victim.txt"), std::nullopt);
  // Out/../decoy.txt names outside/decoy.txt for the kernel; what is served is the root's own.
  EXPECT_EQ(find(root.string() + "/Out/../decoy.txt"), normal_absolute(root / "decoy.txt"));
  EXPECT_EQ(find(std::string("top.txt\0.exe", 12)), std::nullopt);  // never cut at the NUL
  EXPECT_EQ(find("top\xff.txt"), std::nullopt);
}

TEST_F(ShareLookupTest, LinksInsideTheRootAreFollowedLikeTheFileApi) {
  EXPECT_EQ(find("Out/linked.txt"), normal_absolute(root / "Out/linked.txt"));
  EXPECT_EQ(find("victim-link.txt"), normal_absolute(root / "victim-link.txt"));
}

TEST_F(ShareLookupTest, TokensComeFirstAndMustStillExistInsideTheRoot) {
  // A folder named like the token loses against the token.
  fs::create_directories(root / "Roms" / "3e8");
  create_share(registry, root / "top.txt", 1000);
  EXPECT_EQ(find("3e8"), normal_absolute(root / "top.txt"));

  registry.entries["3e9"] = ShareEntry{"3e9", "secret.txt", tmp / "secret.txt", 6, false};
  EXPECT_EQ(find("3e9"), std::nullopt);

  create_share(registry, root / "gone.txt", 1002);  // recorded for a missing file
  fs::create_directories(root / "Apps" / "3ea");
  EXPECT_EQ(find("3ea"), normal_absolute(root / "Apps/3ea"));  // falls through to the name search
}

TEST(ShareLookupRoot, RelativeRootIsTheWorkingFolder) {
  test::TempDir tmp;
  test::write_file(tmp / "file.txt", "x");
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  ShareRegistry registry;
  const auto hit = find_share_target(".", registry, "file.txt");
  const auto up = find_share_target(".", registry, "..");
  fs::current_path(before);
  EXPECT_EQ(hit, normal_absolute(tmp / "file.txt"));
  EXPECT_EQ(up, std::nullopt);
}

}  // namespace
}  // namespace lumo
