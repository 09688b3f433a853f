// The self-update against the HTTPS catalog stand-in: a good package replaces the app folder's
// programs, a bad one (damaged, cut off, too small, over plain HTTP) leaves the folder exactly as
// it was, and the end stops the runners by name and exits with status 42.
#include "ops/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog_standin.h"
#include "device_paths.h"
#include "device_standins.h"
#include "hostile_archives.h"
#include "package_builder.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::PackageEntry;

// Every item below `root`: its kind and permission bits, and a file's size and checksum.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are paths relative to root in an ordered map, so == on two snapshots compares every
  // item's kind, mode, size and content at once.
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // lstat describes a symbolic link itself, not its target, and a link is never S_ISREG, so no
    // file beyond the link is read.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // st_mode holds both the type and the permission bits, so a file turned into a folder or a
    // chmod changes this text.
    std::string text = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      // Size plus std::hash stand in for the bytes, which keeps snapshots of the 120000-byte blob
      // small.
      const std::string bytes = test::read_file(it->path());
      text += " " + std::to_string(bytes.size()) + " " +
              std::to_string(std::hash<std::string>{}(bytes));
    }
    items[fs::relative(it->path(), root).string()] = text;
  }
  return items;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits. stat follows links,
  // unlike snapshot.
  return st.st_mode & 07777;
}

// Each test gets a fresh temporary folder and server. app starts with old programs and a
// settings.json that no package carries, so tests can see what an update replaces and what it
// keeps.
class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() {
    test::write_file(app / "bin/lumo-file-native", "old native");
    test::write_file(app / "bin/lumo-file-runner64", "old runner");
    test::write_file(app / "launch.sh", "#!/bin/sh\nold\n");
    test::write_file(app / "settings.json", R"({"language":"en"})");
    // Only the native program is made executable here, so executable bits that show up later on
    // the runner and on launch.sh come from the install.
    fs::permissions(app / "bin/lumo-file-native", fs::perms(0755));
  }

  // Runs the update from the stand-in's package URL (or `url`); the outcome's text or "ok".
  std::string run(const std::string& url = "") {
    SelfUpdateRequest request;
    // An empty url selects the HTTPS URL of the "lumo-file" package.
    request.download_url = url.empty() ? server.https_url("/downloads/lumo-file.zip") : url;
    // package_left checks this same path, so the download location and the check must stay in
    // step.
    request.package_path = dir / "tmp/lumo-file-update.zip";
    request.install_folder = app;
    fs::create_directories(dir / "tmp");
    // steps is cleared so that each run's progress record starts empty.
    steps.clear();
    const Status status =
        install_update_package(request, [&](std::string_view message, unsigned percent) {
          steps.emplace_back(std::string(message), percent);
        });
    // Errors come back as their message text, which the tests match by prefix using rfind(prefix,
    // 0) == 0.
    return status.ok() ? "ok" : status.error().message;
  }

  bool package_left() const { return fs::exists(dir / "tmp/lumo-file-update.zip"); }

  // The top folder entry and the "lumo-file/" prefix are stripped on install, as the reads below
  // show. The large incompressible blob keeps its bytes findable in the archive, which the damage
  // test depends on.
  static std::vector<PackageEntry> good_package() {
    return {
        {"lumo-file/", ""},
        {"lumo-file/bin/lumo-file-native", "new native"},
        {"lumo-file/bin/lumo-file-runner64", "new runner"},
        {"lumo-file/launch.sh", "#!/bin/sh\nnew\n"},
        {"lumo-file/assets/blob.bin", test::incompressible(120000), 0644, true},
        {"lumo-file/docs/readme.txt", "read me"},
    };
  }

  test::CatalogStandIn server;
  test::StandInEnvironment env{server};
  test::TempDir dir;
  // Members are initialised in declaration order, so app must stay declared after dir.
  fs::path app = dir / "app";
  std::vector<std::pair<std::string, unsigned>> steps;
};

TEST_F(SelfUpdateTest, GoodPackageReplacesTheProgramsAndMakesThemRunnable) {
  server.set_package("lumo-file", test::build_package(good_package()));
  ASSERT_EQ(run(), "ok");
  EXPECT_EQ(test::read_file(app / "bin/lumo-file-native"), "new native");
  EXPECT_EQ(test::read_file(app / "bin/lumo-file-runner64"), "new runner");
  EXPECT_EQ(test::read_file(app / "launch.sh"), "#!/bin/sh\nnew\n");
  EXPECT_EQ(test::read_file(app / "docs/readme.txt"), "read me");
  EXPECT_EQ(test::read_file(app / "settings.json"), R"({"language":"en"})");
  // The programs under bin and launch.sh end up executable, and docs/readme.txt does not.
  EXPECT_EQ(mode_of(app / "bin/lumo-file-native") & 0111, 0111u);
  EXPECT_EQ(mode_of(app / "bin/lumo-file-runner64") & 0111, 0111u);
  EXPECT_EQ(mode_of(app / "launch.sh") & 0111, 0111u);
  EXPECT_EQ(mode_of(app / "docs/readme.txt") & 0111, 0u);
  EXPECT_FALSE(package_left());
  // A successful update deletes the downloaded package and leaves no staging folder behind.
  EXPECT_FALSE(fs::exists(app / ".lumo-file-update.staging"));
  // Entry 0 (the top folder) is skipped; entry 5 of 6 is the only multiple of 5 handled.
  const std::vector<std::pair<std::string, unsigned>> expected = {
      {"Bắt đầu tải bản cập nhật...", 10},
      {"Đang kiểm tra gói và giải nén...", 55},
      {"Đang ghi dữ liệu mới...", 84},
  };
  EXPECT_EQ(steps, expected);
}

TEST_F(SelfUpdateTest, EntryNamesAndPrefixes) {
  // Both "Apps/lumo-file/" and "lumo-file/" are stripped as whole prefixes, while "lumo-filex/" is
  // not. Names that would land outside the folder are skipped without failing the run. pad.bin
  // brings the package above the size at which downloads are refused.
  std::vector<PackageEntry> entries = {
      {"Apps/lumo-file/bin/lumo-file-runner64", "from Apps"},
      {"Apps/lumo-filex/a.txt", "kept whole"},
      {"bin/x", "no prefix"},
      {"lumo-filex/b.txt", "not a prefix"},
      {"lumo-file/../top.txt", "stays inside"},
      {"/abs.txt", "skipped"},
      {"../evil.txt", "skipped"},
      {"lumo-file/../../evil2.txt", "skipped"},
      {"lumo-file/tools/run.sh", "#!/bin/sh\n"},
      {"pad.bin", test::incompressible(110000), 0644, true},
  };
  server.set_package("lumo-file", test::build_package(entries));
  ASSERT_EQ(run(), "ok");
  EXPECT_EQ(test::read_file(app / "bin/lumo-file-runner64"), "from Apps");
  EXPECT_EQ(test::read_file(app / "Apps/lumo-filex/a.txt"), "kept whole");
  EXPECT_EQ(test::read_file(app / "bin/x"), "no prefix");
  EXPECT_EQ(test::read_file(app / "lumo-filex/b.txt"), "not a prefix");
  // "lumo-file/../top.txt" resolves to top.txt inside the folder, so it is written there.
  EXPECT_EQ(test::read_file(app / "top.txt"), "stays inside");
  // A .sh entry gets exactly 0755.
  EXPECT_EQ(mode_of(app / "tools/run.sh"), 0755u);
  EXPECT_FALSE(fs::exists(app / "abs.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir / "evil2.txt"));
  EXPECT_FALSE(fs::exists(app / "evil2.txt"));
}

TEST_F(SelfUpdateTest, BadPackagesLeaveTheFolderByteForByte) {
  const std::string good = test::build_package(good_package());
  // The 64-byte slice is found only if the blob's bytes are stored as they are. Flipping a byte in
  // it damages the data but leaves the archive's structure intact.
  std::string damaged = good;  // one flipped byte in the middle of the stored blob
  const std::string blob = test::incompressible(120000);
  const std::size_t at = damaged.find(blob.substr(60000, 64));
  ASSERT_NE(at, std::string::npos);
  damaged[at + 10] = static_cast<char>(damaged[at + 10] ^ 0x5A);
  const std::string no_directory = good.substr(0, good.size() - 300);  // every entry whole
  const std::string cut = good.substr(0, 110000);                      // inside the blob
  // At 150000 bytes the page passes the size check and fails as a zip, while the short 404 page
  // fails as a download.
  const std::string error_page = "<html>" + std::string(150000, 'e') + "</html>";

  // Every case is compared with this one snapshot, so any change a case makes also fails the cases
  // after it.
  const auto before = snapshot(app);
  const struct {
    const char* name;
    std::string package;
    std::string rule;
    std::string error_start;
    // A package that downloaded but failed its zip check stays on disk. A failed download leaves
    // no file.
    bool package_left;
  } cases[] = {
      {"damaged data", damaged, "", "Gói zip hỏng: ", true},
      {"cut off", cut, "", "Gói zip hỏng: ", true},
      {"entries without their directory", no_directory, "", "Gói zip hỏng: ", true},
      {"big error page", good, R"({"status":500,"body":")" + error_page + R"("})",
       "Gói zip hỏng: ", true},
      {"small error page", good, R"({"status":404,"body":"missing"})",
       "Tải gói cập nhật thất bại. Vui lòng kiểm tra kết nối Wi-Fi.", false},
      {"body cut by the server", good, R"({"short":110000})",
       "Tải gói cập nhật thất bại. Vui lòng kiểm tra kết nối Wi-Fi.", false},
      {"redirect to plain http", good,
       R"({"redirect":")" + server.http_url("/downloads/plain.zip") + R"("})",
       "Tải gói cập nhật thất bại. Vui lòng kiểm tra kết nối Wi-Fi.", false},
  };
  // The redirect target exists, so that case fails only because of its plain-HTTP scheme.
  server.set_package("plain", good);
  for (const auto& c : cases) {
    server.set_package("lumo-file", c.package);
    // Rules are cleared before each case so that one case's server behaviour cannot carry into the
    // next.
    server.clear_rules();
    if (!c.rule.empty()) server.set_rule("/downloads/lumo-file.zip", c.rule);
    const std::string outcome = run();
    EXPECT_EQ(outcome.rfind(c.error_start, 0), 0u) << c.name << ": " << outcome;
    EXPECT_EQ(snapshot(app), before) << c.name;
    EXPECT_EQ(package_left(), c.package_left) << c.name;
  }
  // Each recorded request ends with its scheme, so any entry not ending in " https" means a
  // plain-HTTP fetch happened.
  for (const auto& r : server.requests())
    EXPECT_EQ(r.substr(r.rfind(' ')), " https") << "fetched over plain HTTP: " << r;
}

TEST_F(SelfUpdateTest, DownloadSizeLimitAndScheme) {
  std::vector<PackageEntry> entries = {{"bin/lumo-file-native", "sized"},
                                       {"pad.bin", test::incompressible(99000), 0644, true}};
  const auto before = snapshot(app);
  server.set_package("lumo-file", test::build_package(entries, 99999));
  // A package built with 99999 is refused and one built with 100000 is accepted, so the size limit
  // lies between the two values.
  EXPECT_EQ(run(), "Tải gói cập nhật thất bại. Vui lòng kiểm tra kết nối Wi-Fi.");
  EXPECT_FALSE(package_left());
  EXPECT_EQ(snapshot(app), before);

  const std::size_t before_requests = server.requests().size();
  EXPECT_EQ(run(server.http_url("/downloads/lumo-file.zip")),
            "Tải gói cập nhật thất bại. Vui lòng kiểm tra kết nối Wi-Fi.");
  // An unchanged request count shows that a plain-HTTP URL is refused before any connection.
  EXPECT_EQ(server.requests().size(), before_requests) << "a plain-HTTP URL was fetched";

  server.set_package("lumo-file", test::build_package(entries, 100000));
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(test::read_file(app / "bin/lumo-file-native"), "sized");
}

TEST_F(SelfUpdateTest, FolderInTheWayStopsBeforeAnythingChanges) {
  // A folder sits where a file must go. The failure must come before any old file is replaced.
  fs::create_directories(app / "docs/readme.txt");
  const auto before = snapshot(app);
  server.set_package("lumo-file", test::build_package(good_package()));
  const std::string outcome = run();
  EXPECT_EQ(outcome.rfind("Không thể tạo file " + (app / "docs/readme.txt").string() + ": ", 0), 0u)
      << outcome;
  EXPECT_EQ(snapshot(app), before);
}

TEST(SelfUpdateEnd, StopsTheRunnersByNameAndExitsWith42) {
  // The pid keeps the process name unique to this run. LUMO_STOP_PROGRAMS tells
  // restart_after_update which names to stop.
  const std::string name = "lumoR" + std::to_string(::getpid());
  test::NamedProcess runner(name);
  test::ScopedEnv names("LUMO_STOP_PROGRAMS", name);
  // EXPECT_EXIT runs the call in a child process, so the exit with 42 does not end the test
  // binary.
  EXPECT_EXIT(restart_after_update(), ::testing::ExitedWithCode(42), "");
  // 128 + 9 is the result for a process ended by SIGKILL.
  EXPECT_EQ(runner.wait_for_exit(std::chrono::seconds(10)), 128 + 9);
}

TEST(SelfUpdateRules, PercentAndInstallFolder) {
  // The expected values fit 55 plus 35 times done/total, rounded down: 9 of 10 gives 86.
  EXPECT_EQ(unpack_percent(0, 10), 55u);
  EXPECT_EQ(unpack_percent(5, 10), 72u);
  EXPECT_EQ(unpack_percent(9, 10), 86u);
  EXPECT_EQ(unpack_percent(99, 100), 89u);
  test::TempDir card;
  test::ScopedEnv root("LUMO_SDCARD_ROOT", card.path().string());
  test::ScopedEnv app_dir("LUMO_APP_DIR", std::nullopt);
  // With LUMO_APP_DIR unset and no Apps/lumo-file folder on the card, the working folder is
  // chosen. Once that card folder exists, it wins.
  EXPECT_EQ(choose_install_folder(read_device_paths()), fs::current_path());
  fs::create_directories(card / "Apps/lumo-file");
  EXPECT_EQ(choose_install_folder(read_device_paths()), card / "Apps/lumo-file");
}

// The shared hostile-archive table as update packages: every package that must be refused leaves
// the installation byte for byte, and nothing beside it is reached, also through a link an earlier
// package left.
TEST_F(SelfUpdateTest, HostilePackagesNeverReachOutsideTheInstallation) {
  const fs::path outside = dir / "outside";
  const std::string pad = test::incompressible(110000);
  for (const test::HostileArchiveCase& c : test::hostile_archive_cases(1)) {
    SCOPED_TRACE(c.label);
    // app and outside are rebuilt for each case, but archives within one case share the folder, so
    // links from earlier archives persist.
    fs::remove_all(app);
    test::write_file(app / "launch.sh", "#!/bin/sh\nold\n");
    fs::remove_all(outside);
    test::write_file(outside / "secret.txt", test::kSecret);
    for (std::size_t n = 0; n < c.archives.size(); ++n) {
      std::vector<test::RawZipEntry> entries = c.archives[n];
      // pad.bin lifts every archive above the download size limit, so the archive is judged on its
      // entries.
      entries.push_back(test::RawZipEntry::file("pad.bin", pad));
      server.set_package("lumo-file", test::raw_zip(entries));
      const auto before = snapshot(app);
      const std::string outcome = run();
      // Every archive but the last must install. The last one is held to the unchanged snapshot
      // only when the case marks it as refused.
      if (n + 1 < c.archives.size()) {
        ASSERT_EQ(outcome, "ok");
      } else if (c.last_refused) {
        EXPECT_NE(outcome, "ok");
        EXPECT_EQ(snapshot(app), before);
      }
    }
    EXPECT_EQ(test::read_file(outside / "secret.txt"), test::kSecret);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    // outside must still hold only the untouched secret, and no link in app may point out of it.
    EXPECT_EQ(test::links_leaving(app), std::vector<std::string>{});
  }
}

// An installation on the card is reached beneath the card: one whose folder lies through a link
// out of the card is refused before anything is written, and the folder outside stays as it was.
TEST_F(SelfUpdateTest, AnInstallFolderThroughALinkOutOfTheCardIsRefused) {
  const fs::path card = dir / "card";
  const fs::path outside = dir / "outside";
  test::write_file(outside / "lumo-file/launch.sh", "#!/bin/sh\nsomeone else's\n");
  fs::create_directories(card);
  // card/Apps is a link out of the card, so the requested folder resolves outside root.
  fs::create_symlink(outside, card / "Apps");
  server.set_package("lumo-file", test::build_package(good_package()));
  const auto before = snapshot(outside);
  SelfUpdateRequest request;
  request.download_url = server.https_url("/downloads/lumo-file.zip");
  request.package_path = dir / "tmp/lumo-file-update.zip";
  request.install_folder = card / "Apps/lumo-file";
  // Setting root is what makes the install check where the folder really resolves.
  request.root = card;
  fs::create_directories(dir / "tmp");
  const Status status = install_update_package(request, [](std::string_view, unsigned) {});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("outside the storage root"), std::string::npos)
      << status.error().message;
  EXPECT_EQ(snapshot(outside), before);
}

// A file that cannot be written is named in the error, not the installation folder, and the old
// files stay.
TEST_F(SelfUpdateTest, UnpackErrorNamesTheEntry) {
  // A 300-byte name is longer than common Linux filesystems allow for a single component, so
  // creating that file fails.
  const std::string long_name(300, 'n');
  std::vector<PackageEntry> entries = good_package();
  entries.push_back({"lumo-file/docs/" + long_name, "x"});
  server.set_package("lumo-file", test::build_package(entries));
  const auto before = snapshot(app);
  const std::string outcome = run();
  EXPECT_EQ(outcome.rfind("Lỗi giải nén " + (app / "docs" / long_name).string() + ": ", 0), 0u)
      << outcome;
  EXPECT_EQ(snapshot(app), before);
}

}  // namespace
}  // namespace lumo
