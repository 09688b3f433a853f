// The pieces of the file API that need no server: parent paths, extensions, the download header and
// deleting below the root without following links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/delete_route.h"
#include "files/download.h"
#include "files/folder_stats.h"
#include "files/listing.h"
#include "files/safe_delete.h"
#include "files/status_route.h"
#include "test_support.h"
#include "utf8_text.h"
#include "web/content_disposition.h"
#include "web/json_text.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

TEST(ParentPathText, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt}, {"Roms/GBA", "Roms"},  {"Roms", ""},   {"Roms/", ""}, {"/Roms", "/"},
      {"/", ""},          {"a/b/c", "a/b"},      {"a/./b", "a"}, {"./a", "."},  {"a//b", "a"},
      {"a\\b", ""},       {"Roms/GBA/", "Roms"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parent_path_text(text), want) << text;
}

TEST(ListingExtension, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GAME.GBA", "gba"}, {"README", ""}, {"a.tar.GZ", "gz"}, {"a.", ""},
      {"ÅB.ÄÖ", "äö"},     {"x.\xff", ""}, {".hidden", ""},    {"İ.İ", "i\xCC\x87"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(listing_extension(name), want) << name;
}

// A folder big enough that helper threads make the stat calls while the names are still read: every
// entry must come back with its own kind and size, in listing order.
TEST(ListFolderItems, BigFolderMatchesWhatEachEntryIs) {
  test::TempDir tmp;
  const fs::path folder = tmp / "many";
  fs::create_directories(folder);
  struct Expected {
    bool is_dir;
    std::uint64_t size;
  };
  std::map<std::string, Expected> expected;
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "entry " + std::to_string(i) + (i % 5 == 0 ? "" : ".bin");
    if (i % 10 == 0) {
      fs::create_directory(folder / name);
      expected[name] = {true, 0};
    } else if (i % 101 == 0) {
      fs::create_symlink(tmp / "nowhere", folder / name);  // dangling: a file of 0 bytes
      expected[name] = {false, 0};
    } else if (i % 103 == 0) {
      fs::create_directory_symlink(tmp.path(), folder / name);  // a linked folder is a folder
      expected[name] = {true, 0};
    } else {
      test::write_file(folder / name, std::string(static_cast<std::size_t>(i % 37), 'x'));
      expected[name] = {false, static_cast<std::uint64_t>(i % 37)};
    }
  }
  test::write_file(folder / ".hidden", "h");
  const std::vector<FileListItem> items = list_folder_items(folder);
  ASSERT_EQ(items.size(), expected.size());
  for (const FileListItem& item : items) {
    const auto it = expected.find(item.name);
    ASSERT_NE(it, expected.end()) << item.name;
    EXPECT_EQ(item.is_dir, it->second.is_dir) << item.name;
    EXPECT_EQ(item.size, it->second.size) << item.name;
    EXPECT_EQ(item.human_size, item.is_dir ? "Thư mục" : std::to_string(item.size) + " B");
  }
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), listing_order));
}

// Names near the longest a folder holds fill a chunk's name space long before its row count: each
// entry must still come back whole, with its own size, and none twice.
TEST(ListFolderItems, LongNamesComeBackWhole) {
  test::TempDir tmp;
  const fs::path folder = tmp / "long";
  fs::create_directories(folder);
  std::map<std::string, std::uint64_t> expected;
  for (int i = 0; i < 700; ++i) {
    std::string name = std::to_string(i) + " ";
    name += std::string(250 - name.size(), static_cast<char>('a' + i % 26));
    test::write_file(folder / name, std::string(static_cast<std::size_t>(i % 37), 'x'));
    expected[name] = static_cast<std::uint64_t>(i % 37);
  }
  const std::vector<FileListItem> items = list_folder_items(folder);
  ASSERT_EQ(items.size(), expected.size());
  for (const FileListItem& item : items) {
    const auto it = expected.find(item.name);
    ASSERT_NE(it, expected.end()) << item.name;
    EXPECT_EQ(item.size, it->second) << item.name;
    expected.erase(it);
  }
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), listing_order));
}

// Names that agree in their first bytes, differ only in case, or hold letters beyond ASCII: the
// order is listing_order's, and names equal once lower-cased keep the folder's own order.
TEST(ListFolderItems, OrderIsAStableSortByListingOrder) {
  test::TempDir tmp;
  // Also with every name beginning alike, as in a folder of camera pictures.
  for (const std::string prefix : {"", "Track 0"}) {
    SCOPED_TRACE(prefix);
    const fs::path folder = tmp / ("names" + prefix);
    fs::create_directories(folder);
    const std::vector<std::string> files = {"Save Slot 10",
                                            "save slot 1",
                                            "SAVE SLOT 1",
                                            "Save Slot 1 ",
                                            "abcdefgh",
                                            "abcdefghi",
                                            "ABCDEFGH",
                                            "abcdefg",
                                            "a",
                                            "A",
                                            "Ähnlich",
                                            "ähnlich",
                                            "zeta",
                                            "Zeta",
                                            "ΣΑΣ",
                                            "σας",
                                            "bad\xffname",
                                            "bad\xfename",
                                            "abcdefgh.txt",
                                            "ABCDEFGH.TXT"};
    for (const std::string& name : files) test::write_file(folder / (prefix + name), "x");
    for (const std::string name : {"Folder b", "folder B", "folder a"})
      fs::create_directories(folder / (prefix + name));
    // The folder's own order, as the listing reads it.
    std::vector<FileListItem> expected;
    auto dir = DirHandle::open(folder);
    ASSERT_TRUE(dir);
    const FolderStats stats = read_folder_stats(*dir);
    for (const auto& chunk : stats.chunks) {
      for (const StatRow& row : *chunk) {
        FileListItem item;
        item.name = lossy_utf8(row.name);
        item.is_dir = row.is_dir;
        expected.push_back(item);
      }
    }
    std::stable_sort(expected.begin(), expected.end(), listing_order);
    const std::vector<FileListItem> items = list_folder_items(folder);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].name, expected[i].name) << i;
  }
}

// Rows are ordered by their names folded A to Z, and only names whose full lower-casing differs
// from that keep a key of their own: letters beyond ASCII in either case, one lower-casing to an
// ASCII letter (the Kelvin sign), names also holding capitals A to Z, all beginning alike.
TEST(ListFolderItems, OrderHoldsWhereLowerCasingIsMoreThanFoldingAToZ) {
  test::TempDir tmp;
  for (const std::string prefix : {"", "\xC3\x9C", "\xC3\xBC", "Z"}) {
    SCOPED_TRACE(prefix);
    const fs::path folder = tmp / ("fold" + std::to_string(prefix.size()) + prefix);
    fs::create_directories(folder);
    const std::vector<std::string> names = {
        "\xE2\x84\xAA"
        "elvin",  // KELVIN SIGN, lower-cases to k
        "kelvin",
        "Kelvin",
        "KELVIN",
        "kelviN2",
        "jz",
        "lA",
        "\xC3\x89"
        "COLE",
        "\xC3\xA9"
        "cole",
        "\xC3\x89"
        "cole",
        "\xC4\xB0stanbul",
        "istanbul",
        "Istanbul",
        "x\xC3\x84Y",
        "x\xC3\xA4y",
        "X\xC3\xA4Y",
        "xa",
        "XZ",
        "b\xFF",
        "B\xFF",
        "b\xEF\xBF\xBD",
        "[",
        "_",
        "`",
        "@",
        "{"};
    for (const std::string& name : names) test::write_file(folder / (prefix + name), "x");
    std::vector<FileListItem> expected;
    auto dir = DirHandle::open(folder);
    ASSERT_TRUE(dir);
    const FolderStats stats = read_folder_stats(*dir);
    for (const auto& chunk : stats.chunks) {
      for (const StatRow& row : *chunk) expected.emplace_back().name = lossy_utf8(row.name);
    }
    std::stable_sort(expected.begin(), expected.end(), listing_order);
    const std::vector<FileListItem> items = list_folder_items(folder);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].name, expected[i].name) << i;
  }
}

// The listing reply is written without a JSON tree; it must read exactly as the tree's text would.
TEST(FilesJson, WritesWhatAJsonTreeWould) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote\" back\\slash",
      "a\b\f\n\r\tz",
      std::string("nul\0x", 5),
      "\x01\x1f\x7f",
      "Thư mục",
      "\U0001F3AE emoji",
      "bad \xff\xfe utf8",
      "/",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string direct;
    append_json_string(direct, text);
    EXPECT_EQ(direct, json_text(nlohmann::json(lossy_utf8(text))));
    EXPECT_EQ(json_string_length(text), direct.size());
  }
  std::vector<FileListItem> items;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    items.push_back(
        {lossy_utf8(texts[i]), i % 3 == 0, i * 1000003, "1.2 MB", texts[i].substr(0, 2)});
  }
  for (const std::optional<std::string>& parent :
       {std::optional<std::string>(), std::optional<std::string>("Roms\"x")}) {
    for (std::size_t count : {std::size_t{0}, items.size()}) {
      const std::vector<FileListItem> rows(items.begin(), items.begin() + count);
      nlohmann::json list = nlohmann::json::array();
      for (const FileListItem& item : rows) {
        list.push_back({{"ext", lossy_utf8(item.ext)},
                        {"human_size", item.human_size},
                        {"is_dir", item.is_dir},
                        {"name", item.name},
                        {"size", item.size}});
      }
      nlohmann::json tree = {{"current_path", "Roms/\"GBA\""},
                             {"free_space", "12.3 GB"},
                             {"items", list},
                             {"parent_path", parent ? nlohmann::json(*parent) : nullptr}};
      EXPECT_EQ(files_json("Roms/\"GBA\"", parent, "12.3 GB", rows), json_text(tree));
    }
  }
}

// Takes a streamed body whole, keeping the size of every piece.
class CollectingSink : public http::BodySink {
 public:
  Status write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
    pieces.push_back(size);
    return Status::success();
  }
  std::string text;
  std::vector<std::size_t> pieces;
};

// The listing route streams its reply in pieces with the length announced up front: over names
// that need escapes, replacement characters or a longer lower case, and sizes at the edges of
// their units, the pieces must add up to exactly the text built whole, and to the length.
TEST(FilesResponse, StreamedPiecesAreTheReplyBuiltWhole) {
  test::TempDir tmp;
  const fs::path folder = tmp / "odd";
  fs::create_directories(folder);
  const std::vector<std::string> names = {"a\"quote.TXT",
                                          "back\\slash.Gba",
                                          "ctl\x01\x1f.bin",
                                          "new\nline.nes",
                                          "tab\there",
                                          "bad\xff\xfename.ZIP",
                                          "\xC3\x84"
                                          "BC.TXT",
                                          "\xC4\xB0.\xC4\xB0",
                                          "Stra\xC3\x9F"
                                          "e.MP3",
                                          "x.\xff",
                                          "trailing.",
                                          "noext",
                                          "\U0001F3AE.sav",
                                          ".hidden"};
  for (const std::string& name : names) test::write_file(folder / name, name);
  const std::vector<std::uint64_t> sizes = {1023, 1024, 1048575, 1048576, 5368709120ULL};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    test::write_file(folder / ("size " + std::to_string(i)), "");
    fs::resize_file(folder / ("size " + std::to_string(i)), sizes[i]);  // sparse
  }
  fs::create_directories(folder / "Folder");
  fs::create_symlink(tmp / "nowhere", folder / "dangling");
  // Enough rows for many pieces.
  for (int i = 0; i < 1500; ++i) {
    test::write_file(folder / ("Many \"rows\" with a long name, number " + std::to_string(i) +
                               (i % 2 ? ".Txt" : "")),
                     std::string(static_cast<std::size_t>(i % 7), 'x'));
  }
  for (const fs::path& listed : {folder, tmp / "missing"}) {
    SCOPED_TRACE(listed.string());
    for (const std::optional<std::string>& parent :
         {std::optional<std::string>(), std::optional<std::string>("Roms\"x")}) {
      http::Response reply = files_response("Roms/\"x\"/odd", parent, "12.3 GB", listed);
      EXPECT_EQ(reply.status(), 200u);
      EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
      auto* body = std::get_if<http::StreamBody>(&reply.body());
      ASSERT_NE(body, nullptr);
      CollectingSink sink;
      ASSERT_TRUE(body->producer(sink));
      EXPECT_EQ(sink.text,
                files_json("Roms/\"x\"/odd", parent, "12.3 GB", list_folder_items(listed)));
      EXPECT_EQ(body->length, sink.text.size());
      for (std::size_t piece : sink.pieces) EXPECT_LE(piece, 80u * 1024);
      if (listed == folder) {
        EXPECT_GE(sink.pieces.size(), 3u);
      }
    }
  }
}

TEST(AttachmentDisposition, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"game.gba", R"(attachment; filename="game.gba")"},
      {"Roms.zip", R"(attachment; filename="Roms.zip")"},
      {"Pokémon 日本.gba",
       R"(attachment; filename="Pok_mon __.gba"; filename*=UTF-8''Pok%C3%A9mon%20%E6%97%A5%E6%9C%AC.gba)"},
      {"say \"hi\".txt",
       R"(attachment; filename="say _hi_.txt"; filename*=UTF-8''say%20%22hi%22.txt)"},
      {"a\\b", R"(attachment; filename="a_b"; filename*=UTF-8''a%5Cb)"},
      {"line\r\nX-Evil: 1",
       R"(attachment; filename="line__X-Evil: 1"; filename*=UTF-8''line%0D%0AX-Evil%3A%201)"},
      {"bad\xff.bin", R"(attachment; filename="bad_.bin"; filename*=UTF-8''bad%EF%BF%BD.bin)"},
  };
  for (const auto& [name, want] : cases) {
    const std::string got = attachment_disposition(name);
    EXPECT_EQ(got, want) << name;
    for (const char c : got) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << name;
  }
}

class RemoveBeneathTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path root = tmp / "root";
  fs::path outside = tmp / "outside";
  void SetUp() override {
    fs::create_directories(root / "dir" / "deep");
    test::write_file(root / "dir" / "deep" / "f", "f");
    test::write_file(root / "file.txt", "x");
    fs::create_directories(outside);
    test::write_file(outside / "victim.txt", "keep me");
    test::write_file(outside / "second-card" / "GBA" / "g.gba", "g");
    test::write_file(outside / "second-card" / "old.sav", "s");
    fs::create_symlink(outside, root / "escape");
    fs::create_symlink(outside, root / "dir" / "inner-link");
    fs::create_symlink(root / "escape", root / "dir" / "escape-again");
    fs::create_symlink(outside / "victim.txt", root / "file-link");
    fs::create_symlink(tmp / "nowhere", root / "dangling");
    test::write_file(root / "card" / "GBA" / "g.gba", "g");
    fs::create_symlink(root / "card", root / "dir" / "card-link");
  }
  bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }
};

TEST_F(RemoveBeneathTest, RemovesWhatIsNamedAndNeverFollowsLinksInsideIt) {
  struct Case {
    std::string relative;
    bool ok;
  };
  const std::vector<Case> cases = {
      // Links on the way are followed wherever they lead (a second card linked in), ...
      {"escape/second-card/GBA/g.gba", true},
      {"dir/escape-again/second-card/old.sav", true},
      {"escape/second-card/GBA", true},
      {"dir/card-link/GBA/g.gba", true},
      {"dir/card-link/GBA", true},
      {"escape/missing.txt", false},
      {"file-link/x", false},  // a link to a file is no folder to go through
      {"card", true},
      // ... the named item is not: a link to a folder goes as the link, ...
      {"escape", true},
      {"file-link", true},  // a link to a file goes as the link
      {"dangling", true},
      {"dir", true},  // ... and so do links inside a removed folder
      {"file.txt", true},
      {"missing.txt", false},
      {"..", false},
  };
  for (const Case& c : cases) {
    const Status s = remove_beneath(root, c.relative);
    EXPECT_EQ(s.ok(), c.ok) << c.relative;
    if (c.ok) {
      EXPECT_FALSE(present(root / c.relative)) << c.relative;
    }
  }
  EXPECT_EQ(test::read_file(outside / "victim.txt"), "keep me");
  EXPECT_TRUE(fs::is_directory(outside / "second-card"));
  EXPECT_TRUE(fs::is_empty(outside / "second-card"));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace lumo
