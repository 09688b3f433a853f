// The portal's small shared helpers: path confinement, HTML escaping, sizes, icons, order.
#include "files/listing.h"
#include "files/sizes.h"
#include "web/html_escape.h"
#include "web/safe_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_support.h"

namespace lumo {
namespace {

TEST(SafeJoin, ConfinesClientPathsToTheBase) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Leading "/" and "\" are trimmed, while "." and empty segments vanish. Any ".." segment or NUL
  // byte refuses the path; a dot run such as "..." or "..b" is an ordinary name.
  const Case cases[] = {
      {"Roms/GBA", "/mnt/SDCARD/Roms/GBA"},
      {"/Roms/GBA", "/mnt/SDCARD/Roms/GBA"},
      {"///Roms", "/mnt/SDCARD/Roms"},
      {"\\Roms", "/mnt/SDCARD/Roms"},
      {"/\\\\Roms", "/mnt/SDCARD/Roms"},
      {"", "/mnt/SDCARD"},
      {"/", "/mnt/SDCARD"},
      {".", "/mnt/SDCARD"},
      {"./.", "/mnt/SDCARD"},
      {"a/./b//c", "/mnt/SDCARD/a/b/c"},
      {"a\\..\\b", "/mnt/SDCARD/a\\..\\b"},  // "\" is an ordinary character
      {"...", "/mnt/SDCARD/..."},
      {"a/..b", "/mnt/SDCARD/a/..b"},
      {"Roms/../Apps", std::nullopt},
      {"..", std::nullopt},
      {"a/b/..", std::nullopt},
      {"/\\/etc", std::nullopt},  // starts at the root again after the trimming
      {"\\/etc", std::nullopt},
      // A NUL byte anywhere: a system call would read only the text before it.
      {std::string("..\0", 3), std::nullopt},
      {std::string("\0", 1), std::nullopt},
      {std::string(".\0", 2), std::nullopt},
      {std::string("Roms/..\0", 9), std::nullopt},
      {std::string("Roms\0xyz", 8), std::nullopt},
      {std::string("keep.txt\0.exe", 13), std::nullopt},
      {std::string("a/b/\0", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = safe_join("/mnt/SDCARD", c.text);
    // ASSERT so that a refusal mismatch stops the case before *c.expected is read.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.expected);
    }
  }
}

// The five characters are <, >, &, " and '. An existing "&amp;" is escaped again, and non-ASCII
// text passes through untouched.
TEST(HtmlEscape, EscapesTheFiveCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"<b>Tom & 'Jerry'</b>", "&lt;b&gt;Tom &amp; &#39;Jerry&#39;&lt;/b&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
      {"Trò chơi", "Trò chơi"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_escape(in), out) << in;
}

// The unit is picked by comparing the byte count with powers of 1024, and rounding comes
// afterwards. So 1048575 stays in KB as 1023.999..., which rounds to "1024.0 KB". GB is the
// largest unit: UINT64_MAX / 2^30 is just under 17179869184 and rounds up to it.
TEST(SizeText, UnitsOfBinaryPowersWithOneDecimalHalfToEven) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: the tie goes to the even digit
      {1331, "1.3 KB"},  // 1.2998...
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},  // 1.75 -> 1.8
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1048576 + 52428, "1.0 MB"},  // 1.04999...
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {5ull << 40, "5120.0 GB"},  // no TB step
      {UINT64_MAX, "17179869184.0 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(size_text(n), text) << n;
}

// Zero stands for every failure: a missing path, an empty path, or a path holding a NUL byte. A
// real directory gives a positive count.
TEST(AvailableSpace, ZeroWhenThePathCannotBeAsked) {
  test::TempDir dir;
  EXPECT_EQ(available_space(dir / "missing" / "deeper"), 0u);
  EXPECT_EQ(available_space(""), 0u);
  EXPECT_EQ(available_space(std::string("a\0b", 3)), 0u);
  EXPECT_GT(available_space(dir.path()), 0u);
}

// The folder flag wins over any extension. Extensions are lower-cased before lookup, and a
// compound one such as "tar.gz" matches no entry.
TEST(FileIcon, ByFolderFlagThenLowerCasedExtension) {
  const std::string folder = "\U0001F4C1", game = "\U0001F3AE", audio = "\U0001F3B5",
                    video = "\U0001F3AC", image = "\U0001F5BC\uFE0F", archive = "\U0001F4E6",
                    text = "\U0001F4C4", other = "\U0001F4BE";
  struct Case {
    std::string ext;
    bool is_dir;
    std::string icon;
  };
  const Case cases[] = {
      {"mp3", true, folder},  // a folder named music.mp3
      {"", true, folder},       {"GBA", false, game},   {"gba", false, game},
      {"nds", false, game},     {"n64", false, game},   {"md", false, game},
      {"FLAC", false, audio},   {"m4a", false, audio},  {"mkv", false, video},
      {"JPEG", false, image},   {"webp", false, image}, {"gif", false, other},
      {"7z", false, archive},   {"gz", false, archive}, {"rar", false, other},
      {"log", false, text},     {"json", false, text},  {"", false, other},
      {"tar.gz", false, other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_icon(c.ext, c.is_dir), c.icon) << c.ext << " " << c.is_dir;
  }
  // The image icon is two code points in UTF-8: a 4-byte character above U+FFFF followed by the
  // 3-byte U+FE0F.
  EXPECT_EQ(image.size(), 7u);
}

// Folders sort before files. Within each group names compare by their lower-cased bytes, so
// lower-cased "B" (0x62) sorts after "_" (0x5F).
TEST(ListingOrder, FoldersFirstThenLowerCasedNames) {
  auto row = [](std::string name, bool dir) {
    FileListItem item;
    item.name = std::move(name);
    item.is_dir = dir;
    return item;
  };
  struct Case {
    std::vector<FileListItem> rows;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{row("b.txt", false), row("A", true), row("a.txt", false), row("B", true)},
       {"A", "B", "a.txt", "b.txt"}},
      {{row("Zebra.txt", false), row("apple.txt", false)}, {"apple.txt", "Zebra.txt"}},
      {{row("abc", false), row("ab", false)}, {"ab", "abc"}},  // a prefix goes first
      // Equal lower-cased names keep their order (stable sort).
      {{row("README", false), row("readme", false), row("ReadMe", false)},
       {"README", "readme", "ReadMe"}},
      // Full Unicode lower-casing: "Ä" sorts with "ä", after "z" by bytes.
      {{row("Äpfel", false), row("zoo", false), row("äb", false)}, {"zoo", "äb", "Äpfel"}},
      // "_" (0x5F) goes after upper-case letters but before lower-case ones once lower-cased.
      {{row("_x", false), row("B", false)}, {"_x", "B"}},
  };
  for (const auto& c : cases) {
    auto rows = c.rows;
    // stable_sort keeps rows with equal keys in input order, which the README case depends on.
    std::stable_sort(rows.begin(), rows.end(), listing_order);
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, c.expected);
  }
}

}  // namespace
}  // namespace lumo
