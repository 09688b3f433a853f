// The pieces of share links without a server: tokens, the page templates, the folder summary, the
// MIME table and the temporary archive names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "share/share_download.h"
#include "share/share_page.h"
#include "share/share_tokens.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

TEST(ShareTokens, MillisecondsInLowerCaseHex) {
  EXPECT_EQ(share_token(1735689600000ULL), "1941f297c00");  // 2025-01-01 00:00:00 UTC
  EXPECT_EQ(share_token(0), "0");
  // 0xABCDEF shows the hex digits are lower case with no padding; zero gives "0", never an empty
  // token.
  EXPECT_EQ(share_token(0xABCDEF), "abcdef");
  // unix_millis_now must lie after the fixed point above and must not go backwards between two
  // reads.
  const std::uint64_t before = unix_millis_now();
  EXPECT_GT(before, 1735689600000ULL);
  EXPECT_LE(before, unix_millis_now());
}

TEST(ShareTokens, SameMillisecondReplacesAndMissingPathsStayRecorded) {
  test::TempDir tmp;
  test::write_file(tmp / "a.gba", "12345");
  fs::create_directories(tmp / "Folder");
  ShareRegistry registry;
  // 1000 milliseconds is 0x3e8, hence the token; the name is the path's last component and the
  // size is the file's 5 bytes.
  const ShareEntry first = create_share(registry, tmp / "a.gba", 1000);
  EXPECT_EQ(first.token, "3e8");
  EXPECT_EQ(first.name, "a.gba");
  EXPECT_EQ(first.size, 5u);
  EXPECT_FALSE(first.is_dir);
  EXPECT_EQ(shared_path_of(registry, "3e8"), tmp / "a.gba");

  // A second share in the same millisecond gets the same token and replaces the first entry, so
  // the registry still holds one entry, now for the folder, with size 0.
  const ShareEntry folder = create_share(registry, tmp / "Folder", 1000);
  EXPECT_TRUE(folder.is_dir);
  EXPECT_EQ(folder.size, 0u);
  EXPECT_EQ(registry.entries.size(), 1u);
  EXPECT_EQ(shared_path_of(registry, "3e8"), tmp / "Folder");

  // 1001 is 0x3e9; a missing path is still entered, yet shared_path_of answers nullopt for it just
  // as for 0x3ea, which was never created.
  const ShareEntry missing = create_share(registry, tmp / "gone.txt", 1001);
  EXPECT_EQ(missing.size, 0u);
  EXPECT_FALSE(missing.is_dir);
  EXPECT_EQ(shared_path_of(registry, "3e9"), std::nullopt);  // recorded, but nothing to serve
  EXPECT_EQ(shared_path_of(registry, "3ea"), std::nullopt);
}

TEST(ShareTokens, ItemNames) {
  // A trailing slash still yields the last folder's name; "/", "." and a path ending in ".." have
  // no name; an invalid byte such as 0xFF becomes the UTF-8 replacement character EF BF BD.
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

TEST(ShareTemplates, FillReplacesOnlyNumberedPlaceholders) {
  // Only "{digit}" markers are replaced, every occurrence of the same index; inserted text is not
  // scanned again, so a value "{1}" stays literal, and an index past the arguments, "{}" and a
  // lone "{" are left as they are.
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
  // Each template must contain {0} up to {args-1} and none of {args} to {9}, so a template and the
  // code that fills it cannot disagree on the argument count.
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
  // The name's last dot leaves "<b>" as extension, which must show upper-cased and escaped; 1536
  // bytes is exactly 1.5 KB. The ip argument "<ip>" must be escaped as well.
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
  // With a summary pointer the page also renders the list and row templates, and the row's name
  // must be escaped there too.
  const std::string listing = share_page_html(ShareItem{"F", "F", true, 0}, &folder, "ip", 1);
  EXPECT_EQ(listing.find("<img"), std::string::npos);

  // The not-found page puts the share text in bold, escaped like every other inserted text.
  const std::string missing = share_not_found_html(evil, "<ip>", 1);
  EXPECT_EQ(missing.find("<img"), std::string::npos);
  EXPECT_NE(missing.find("<b>&lt;img src=x"), std::string::npos);
}

TEST(ShareTemplates, RootPageDownloadsTheRoot) {
  // An empty relative path stands for the root; the download link encodes it as "%2F", and the
  // ampersand is written as &amp; inside the attribute.
  const std::string page = share_page_html(ShareItem{"SDCARD", "", true, 0}, nullptr, "ip", 1);
  EXPECT_NE(page.find("href=\"/share?path=%2F&amp;download=1\""), std::string::npos);
}

TEST(ShareFolderSummary, CountsTotalsHiddenAndTheFirstFiftyRows) {
  test::TempDir tmp;
  // Names count down while sizes count up: f000.bin gets 119 bytes, f119.bin none, and the total
  // is 0+1+...+119 = 7,140.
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
  // Hidden entries (.hidden, .git) are neither counted nor totaled; the dangling link is counted
  // with size 0.
  EXPECT_EQ(s.count, 122u);            // 120 files, one folder, one dangling link
  EXPECT_EQ(s.total, 119u * 120 / 2);  // not the hidden file
  ASSERT_EQ(s.rows.size(), 50u);
  // Rows are sorted by bytes, not by kind: "B-folder" and "dangling" come before "f000.bin", so
  // row 49 is f047.bin.
  EXPECT_EQ(s.rows[0].name, "B-folder");  // byte order: upper case first
  EXPECT_TRUE(s.rows[0].is_dir);
  EXPECT_EQ(s.rows[1].name, "dangling");
  EXPECT_EQ(s.rows[1].size, 0u);
  EXPECT_EQ(s.rows[2].name, "f000.bin");
  EXPECT_EQ(s.rows[2].size, 119u);
  EXPECT_EQ(s.rows[49].name, "f047.bin");

  // A folder that does not exist yields an empty summary rather than an error.
  EXPECT_EQ(summarize_share_folder(tmp / "no-such").count, 0u);
}

TEST(ShareFolderSummary, HugeFolderReadOnSeveralThreadsAddsUpTheSame) {
  test::TempDir tmp;
  std::uint64_t total = 0;
  // Every 500th entry is a folder, 12 in all, and file i holds i%13 bytes; the expected total is
  // summed here as the files are written.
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
  // Byte order on the names gives n0, n1, n10, n100, n1000; n0 and n1000 are folders because both
  // are multiples of 500.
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
    // Each table row must be unique, non-empty, without a dot and in lower case, and must be found
    // by its own extension, while its upper-case form falls back to application/octet-stream.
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
  // name_extension keeps the case of the text after the last dot; a name whose only dot leads it,
  // or one ending in a dot, has no extension.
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
      // All three archives use the same millisecond, 1234; the first name is plain and each later
      // one adds _1, _2 before ".zip", so none takes another's file.
      auto made = TempArchive::create(tmp.path(), 1234);
      ASSERT_TRUE(made) << made.error().message;
      paths.push_back(made->path());
      archives.push_back(std::move(*made));
    }
    EXPECT_EQ(paths[0], tmp / ("lumo_share_" + pid + "_1234.zip"));
    EXPECT_EQ(paths[1], tmp / ("lumo_share_" + pid + "_1234_1.zip"));
    EXPECT_EQ(paths[2], tmp / ("lumo_share_" + pid + "_1234_2.zip"));
    for (const auto& p : paths) EXPECT_TRUE(fs::exists(p));
    // remove() deletes one archive at once; the other two are deleted when the vector owning them
    // goes out of scope.
    archives[1].remove();
    EXPECT_FALSE(fs::exists(paths[1]));
  }
  for (const auto& p : paths) EXPECT_FALSE(fs::exists(p));
  // A folder that does not exist makes create fail.
  EXPECT_FALSE(TempArchive::create(tmp / "missing-folder", 1));
}

}  // namespace
}  // namespace lumo
