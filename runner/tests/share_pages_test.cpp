// Share pages against the real runner, read back with Python's HTML parser: names shown as
// text, the meta line and buttons, and a folder's count, total and first fifty rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "share_runner.h"

namespace lumo::share_test {
namespace {

// kEvilName is a name made of HTML markup and is reached through its percent-encoded relative path
// under Roms, so the raw body must hold no literal "<img" and the parsed heading must give the
// name back unchanged as text.
TEST_F(ShareProgramTest, FilePageShowsEscapedNameMetaAndButtons) {
  start();
  const Reply r = get("/share?path=Roms%2F" + url_encode(kEvilName));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("<img"), std::string::npos);
  const Page page = read_page(r);
  EXPECT_EQ(page.text("name"), kEvilName);
  // The meta line shows the byte count ("evil" is 4 bytes, so "4 B") and the text after the last
  // dot, upper-cased, so ".txt" is shown as ".TXT".
  EXPECT_EQ(page.text("meta"), "💾 4 B • Định dạng .TXT");
  EXPECT_EQ(page.text("icon"), "📄");
  EXPECT_EQ(page.text("brand"), "TrimUI Handheld");
  EXPECT_EQ(page.text("pill"), "Chia Sẻ Không Dây");
  EXPECT_EQ(page.count("list"), 0u);
  ASSERT_EQ(page.doc["links"].size(), 2u);
  // The first link is the download button, whose href is what main_link builds for the same
  // relative path; the second leads back to the runner's own web manager at ip:port.
  EXPECT_EQ(page.doc["links"][0]["href"], main_link("Roms/" + kEvilName));
  EXPECT_TRUE(page.doc["links"][0]["download"]);
  EXPECT_EQ(page.text("main"), "📥 Tải Về Điện Thoại (4 B)");
  EXPECT_EQ(page.doc["links"][1]["href"], "http://" + ip + ":" + std::to_string(port) + "/");
  EXPECT_EQ(page.text("web"), "🌐 Vào Trình Quản Lý Web TrimUI");

  // The main button downloads the file itself.
  const Reply d = get(page.doc["links"][0]["href"].get<std::string>());
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.body, "evil");
  EXPECT_EQ(d.header("content-type"), "text/plain; charset=utf-8");

  // A file without extension.
  const Page plain = read_page(get("/share?path=Music%2Fsong"));
  EXPECT_EQ(plain.text("meta"), "💾 6 B • Định dạng .");
  // With no extension the meta line ends in a bare dot and the generic icon replaces the document
  // one; the MIME lookup then falls back to application/octet-stream.
  EXPECT_EQ(plain.text("icon"), "💾");
  const Reply song = get("/share?path=Music%2Fsong&dl");
  EXPECT_EQ(song.header("content-type"), "application/octet-stream");
  EXPECT_EQ(song.body, "no-ext");
}

TEST_F(ShareProgramTest, FolderPageCountsEveryVisibleEntryAndListsFifty) {
  fs::create_directories(root / "Big" / "Sub");
  // File i holds i*100 bytes, so the folder total is 100*(0+1+...+118) = 100*7021 = 702,100 bytes,
  // which the page shows as 702100/1024 ≈ 685.6 KB.
  for (int i = 0; i < 119; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.gba", i);
    test::write_file(root / "Big" / name, std::string(static_cast<std::size_t>(i) * 100, 'g'));
  }
  // The three hidden files add 15,000 bytes that must appear neither in the count of 120 nor in
  // the total.
  for (const char* hidden : {".hidden", ".DS_Store", ".cache"})
    test::write_file(root / "Big" / hidden, std::string(5000, 'h'));
  start();
  const Reply r = get("/share?path=Big");
  ASSERT_EQ(r.status, 200);
  const Page page = read_page(r);
  EXPECT_EQ(page.text("name"), "Big");
  EXPECT_EQ(page.text("icon"), "📁");
  // 119 files and one folder; the total is not recursive and leaves out hidden files.
  EXPECT_EQ(page.text("meta"), "📁 Thư mục • 120 tệp tin (685.6 KB)");  // 702,100 bytes
  EXPECT_EQ(page.text("main"), "📦 Tải Cả Thư Mục (.ZIP)");
  ASSERT_EQ(page.count("list"), 1u);
  EXPECT_EQ(page.text("span", 0), "📋 Danh Sách Tệp Tin (120)");
  EXPECT_EQ(page.text("hint"), "Bấm ⬇ để tải lẻ");
  ASSERT_EQ(page.count("row-name"), 50u);
  // Rows follow byte order, so "Sub" (upper-case S) comes before "f000.gba"; row 49 is therefore
  // f048.gba, whose 4,800 bytes show as 4.7 KB.
  EXPECT_EQ(page.text("row-name", 0), "Sub");
  EXPECT_EQ(page.text("row-size", 0), "Thư mục");
  EXPECT_EQ(page.text("row-name", 1), "f000.gba");
  EXPECT_EQ(page.text("row-size", 1), "0 B");
  EXPECT_EQ(page.text("row-name", 49), "f048.gba");
  EXPECT_EQ(page.text("row-size", 49), "4.7 KB");
  EXPECT_EQ(page.text("row-icon", 1), "🎮");
  // Links: the main button, the web manager, 50 row buttons to the file API.
  const auto& links = page.doc["links"];
  // Links run main button, web manager, then one per row, so links[2] belongs to Sub, links[3] to
  // f000.gba and links[51] to f048.gba, which is fetched to check its 4,800-byte body.
  ASSERT_EQ(links.size(), 52u);
  EXPECT_EQ(links[0]["href"], main_link("Big"));
  EXPECT_EQ(links[1]["href"], "http://" + ip + ":" + std::to_string(port) + "/");
  EXPECT_EQ(links[3]["href"], "/api/v1/download?path=Big%2Ff000.gba");
  EXPECT_EQ(links[3]["title"], "Tải về");
  EXPECT_TRUE(links[3]["download"]);
  const Reply row = get(links[51]["href"].get<std::string>());
  EXPECT_EQ(row.status, 200);
  EXPECT_TRUE(row.body == std::string(4800, 'g'));
}

TEST_F(ShareProgramTest, UnreadableFolderAndFile) {
  std::vector<std::string> wrapper;
  // Under root the runner is started through setpriv so that permission modes apply to it; without
  // setpriv the test cannot make the files unreadable and is skipped.
  if (::geteuid() == 0) {
    // Root reads everything; without these two capabilities it obeys the modes like anyone.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root's rights";
    wrapper = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
  }
  fs::create_directories(root / "Locked");
  test::write_file(root / "Locked" / "inside.txt", "inside");
  test::write_file(root / "closed.txt", "closed");
  // Both modes are cleared before the runner starts and restored right after the three requests,
  // before any ASSERT can return early, so the temporary tree can still be removed.
  fs::permissions(root / "Locked", fs::perms::none);
  fs::permissions(root / "closed.txt", fs::perms::none);
  start(wrapper);
  const Reply r = get("/share?path=Locked");
  const Reply zip = get("/share?path=Locked&dl");
  const Reply file = get("/share?path=closed.txt&dl");
  fs::permissions(root / "Locked", fs::perms::owner_all);
  fs::permissions(root / "closed.txt", fs::perms::owner_all);

  ASSERT_EQ(r.status, 200);
  const Page page = read_page(r);
  // An unreadable folder still gets its page, showing zero entries and zero bytes rather than an
  // error; only the archive and the file download answer 500.
  EXPECT_EQ(page.text("meta"), "📁 Thư mục • 0 tệp tin (0 B)");
  EXPECT_EQ(page.text("span", 0), "📋 Danh Sách Tệp Tin (0)");
  EXPECT_EQ(page.count("row"), 0u);
  EXPECT_EQ(zip.status, 500);
  EXPECT_EQ(zip.body, "500 Zip failed");
  EXPECT_EQ(file.status, 500);
  EXPECT_EQ(file.body, "500 Cannot open file");
  // Neither failure may leave a partly written archive in the runner's temporary folder.
  EXPECT_TRUE(leftover_archives().empty());
}

}  // namespace
}  // namespace lumo::share_test
