// The pieces of share links without a server: tokens, the lookup over a fixture card, the page
// templates, the folder summary, the MIME table and the temporary archive names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "share/share_download.h"
#include "share/share_lookup.h"
#include "share/share_page.h"
#include "share/share_tokens.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

TEST(ShareTokens, MillisecondsInLowerCaseHex) {
  EXPECT_EQ(share_token(1735689600000ULL), "1941f297c00");  // 2025-01-01 00:00:00 UTC
  EXPECT_EQ(share_token(0), "0");
  EXPECT_EQ(share_token(0xABCDEF), "abcdef");
  const std::uint64_t before = unix_millis_now();
  EXPECT_GT(before, 1735689600000ULL);
  EXPECT_LE(before, unix_millis_now());
}

TEST(ShareTokens, SameMillisecondReplacesAndMissingPathsStayRecorded) {
  test::TempDir tmp;
  test::write_file(tmp / "a.gba", "12345");
  fs::create_directories(tmp / "Folder");
  ShareRegistry registry;
  const ShareEntry first = create_share(registry, tmp / "a.gba", 1000);
  EXPECT_EQ(first.token, "3e8");
  EXPECT_EQ(first.name, "a.gba");
  EXPECT_EQ(first.size, 5u);
  EXPECT_FALSE(first.is_dir);
  EXPECT_EQ(shared_path_of(registry, "3e8"), tmp / "a.gba");

  const ShareEntry folder = create_share(registry, tmp / "Folder", 1000);
  EXPECT_TRUE(folder.is_dir);
  EXPECT_EQ(folder.size, 0u);
  EXPECT_EQ(registry.entries.size(), 1u);
  EXPECT_EQ(shared_path_of(registry, "3e8"), tmp / "Folder");

  const ShareEntry missing = create_share(registry, tmp / "gone.txt", 1001);
  EXPECT_EQ(missing.size, 0u);
  EXPECT_FALSE(missing.is_dir);
  EXPECT_EQ(shared_path_of(registry, "3e9"), std::nullopt);  // recorded, but nothing to serve
  EXPECT_EQ(shared_path_of(registry, "3ea"), std::nullopt);
}

TEST(ShareTokens, ItemNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"/mnt/SDCARD/Roms/My Game.gba", "My Game.gba"},
      {"/mnt/SDCARD/Roms/", "Roms"},
      {"/", ""},
      {".", ""},
      {"/mnt/SDCARD/..", ""},
      {std::string("/x/bad\xff.bin"), "bad\xEF\xBF\xBD.bin"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(share_item_name(path), name) << path;
}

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
    EXPECT_EQ(lies_within(c.root, c.candidate), c.inside) << c.root << " " << c.candidate;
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
      EXPECT_TRUE(lies_within(normal_absolute(root), *hit)) << *hit;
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

TEST(ShareTemplates, FillReplacesOnlyNumberedPlaceholders) {
  EXPECT_EQ(fill_template("a{0}b{1}c{0}", {"X", "Y"}), "aXbYcX");
  EXPECT_EQ(fill_template("p { color: red; } {0}", {"{1}"}), "p { color: red; } {1}");
  EXPECT_EQ(fill_template("{2}{}{", {"a"}), "{2}{}{");
  EXPECT_EQ(fill_template("", {"a"}), "");
}

TEST(ShareTemplates, EachTemplateUsesEveryArgumentAndNoOther) {
  struct Case {
    const char* name;
    std::string_view text;
    int args;
  };
  const Case cases[] = {{"page", share_page_template(), 8},
                        {"list", share_file_list_template(), 2},
                        {"row", share_file_row_template(), 4},
                        {"not found", share_not_found_template(), 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 10; ++i) {
      const std::string placeholder = "{" + std::to_string(i) + "}";
      EXPECT_EQ(c.text.find(placeholder) != std::string_view::npos, i < c.args) << placeholder;
    }
  }
}

TEST(ShareTemplates, EveryInsertedTextIsEscaped) {
  const std::string evil = "<img src=x onerror=alert(1)>'\"&.<b>";
  ShareItem file{evil, "Roms/" + evil, false, 1536};
  const std::string page = share_page_html(file, nullptr, "<ip>", 8866);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<ip>"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;&#39;&quot;&amp;.&lt;b&gt;"),
            std::string::npos);
  // The extension of the name is shown in the meta line, escaped and upper-cased.
  EXPECT_NE(page.find("💾 1.5 KB • Định dạng .&lt;B&gt;"), std::string::npos);
  EXPECT_NE(page.find("📥 Tải Về Điện Thoại (1.5 KB)"), std::string::npos);

  ShareFolderSummary folder;
  folder.count = 1;
  folder.rows.push_back(ShareRow{evil, false, 3});
  const std::string listing = share_page_html(ShareItem{"F", "F", true, 0}, &folder, "ip", 1);
  EXPECT_EQ(listing.find("<img"), std::string::npos);

  const std::string missing = share_not_found_html(evil, "<ip>", 1);
  EXPECT_EQ(missing.find("<img"), std::string::npos);
  EXPECT_NE(missing.find("<b>&lt;img src=x"), std::string::npos);
}

TEST(ShareTemplates, RootPageDownloadsTheRoot) {
  const std::string page = share_page_html(ShareItem{"SDCARD", "", true, 0}, nullptr, "ip", 1);
  EXPECT_NE(page.find("href=\"/share?path=%2F&amp;download=1\""), std::string::npos);
}

TEST(ShareFolderSummary, CountsTotalsHiddenAndTheFirstFiftyRows) {
  test::TempDir tmp;
  for (int i = 0; i < 120; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.bin", 119 - i);
    test::write_file(tmp / name, std::string(static_cast<std::size_t>(i), 'x'));
  }
  fs::create_directories(tmp / "B-folder");
  test::write_file(tmp / ".hidden", std::string(1000, 'h'));
  fs::create_directories(tmp / ".git");
  fs::create_symlink("missing", tmp / "dangling");
  const ShareFolderSummary s = summarize_share_folder(tmp.path());
  EXPECT_EQ(s.count, 122u);            // 120 files, one folder, one dangling link
  EXPECT_EQ(s.total, 119u * 120 / 2);  // not the hidden file
  ASSERT_EQ(s.rows.size(), 50u);
  EXPECT_EQ(s.rows[0].name, "B-folder");  // byte order: upper case first
  EXPECT_TRUE(s.rows[0].is_dir);
  EXPECT_EQ(s.rows[1].name, "dangling");
  EXPECT_EQ(s.rows[1].size, 0u);
  EXPECT_EQ(s.rows[2].name, "f000.bin");
  EXPECT_EQ(s.rows[2].size, 119u);
  EXPECT_EQ(s.rows[49].name, "f047.bin");

  EXPECT_EQ(summarize_share_folder(tmp / "no-such").count, 0u);
}

TEST(ShareFolderSummary, HugeFolderReadOnSeveralThreadsAddsUpTheSame) {
  test::TempDir tmp;
  std::uint64_t total = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "n" + std::to_string(i);
    if (i % 500 == 0) {
      fs::create_directories(tmp / name);
    } else {
      test::write_file(tmp / name, std::string(static_cast<std::size_t>(i % 13), 'x'));
      total += static_cast<std::uint64_t>(i % 13);
    }
  }
  const ShareFolderSummary s = summarize_share_folder(tmp.path());
  EXPECT_EQ(s.count, 6000u);
  EXPECT_EQ(s.total, total);
  ASSERT_EQ(s.rows.size(), 50u);
  EXPECT_EQ(s.rows[0].name, "n0");
  EXPECT_TRUE(s.rows[0].is_dir);
  EXPECT_EQ(s.rows[1].name, "n1");
  EXPECT_EQ(s.rows[1].size, 1u);
  EXPECT_EQ(s.rows[2].name, "n10");
  EXPECT_EQ(s.rows[3].name, "n100");
  EXPECT_EQ(s.rows[4].name, "n1000");
  EXPECT_TRUE(s.rows[4].is_dir);
}

TEST(ShareMime, LookupIsAnExactMatchOnTheLowerCaseExtension) {
  std::set<std::string_view> seen;
  for (const ShareMime& row : share_mime_table()) {
    SCOPED_TRACE(std::string(row.extension));
    EXPECT_TRUE(seen.insert(row.extension).second) << "listed twice";
    EXPECT_FALSE(row.extension.empty());
    EXPECT_EQ(row.extension.find('.'), std::string_view::npos);
    std::string lower(row.extension), upper(row.extension);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower, row.extension) << "not lower case";
    EXPECT_EQ(share_mime_type(row.extension), row.type);
    // Callers lower-case first; an upper-case extension is not in the table.
    EXPECT_EQ(share_mime_type(upper), "application/octet-stream");
  }
  // What browsers act on: archives saved as such, text shown in UTF-8, both JPEG spellings.
  const std::pair<const char*, const char*> cases[] = {
      {"zip", "application/zip"},
      {"tar", "application/gzip"},
      {"txt", "text/plain; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"", "application/octet-stream"},
      {"gba", "application/octet-stream"},
      {"tgz", "application/octet-stream"},
      {"zip ", "application/octet-stream"},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(share_mime_type(ext), type) << ext;
  EXPECT_EQ(name_extension("a.tar.GZ"), "GZ");
  EXPECT_EQ(name_extension("README"), "");
  EXPECT_EQ(name_extension(".bashrc"), "");
  EXPECT_EQ(name_extension("dot."), "");
}

TEST(ShareTempArchive, UniqueInOneMillisecondAndRemovedWithItsOwner) {
  test::TempDir tmp;
  const std::string pid = std::to_string(::getpid());
  std::vector<fs::path> paths;
  {
    std::vector<TempArchive> archives;
    for (int i = 0; i < 3; ++i) {
      auto made = TempArchive::create(tmp.path(), 1234);
      ASSERT_TRUE(made) << made.error().message;
      paths.push_back(made->path());
      archives.push_back(std::move(*made));
    }
    EXPECT_EQ(paths[0], tmp / ("lumo_share_" + pid + "_1234.zip"));
    EXPECT_EQ(paths[1], tmp / ("lumo_share_" + pid + "_1234_1.zip"));
    EXPECT_EQ(paths[2], tmp / ("lumo_share_" + pid + "_1234_2.zip"));
    for (const auto& p : paths) EXPECT_TRUE(fs::exists(p));
    archives[1].remove();
    EXPECT_FALSE(fs::exists(paths[1]));
  }
  for (const auto& p : paths) EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(TempArchive::create(tmp / "missing-folder", 1));
}

}  // namespace
}  // namespace lumo
