// Every route of the runner that unpacks an archive (upload with unzip, extract, install-upload and
// a store install from the HTTPS catalog stand-in) run against the shared hostile-archive table:
// nothing beside the card changes, no link left on the card leads out of it, and no reply holds
// the secret. Also: pattern characters in an uploaded archive's name, and app uploads into
// Apps/<name>. And every route on a real full card.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hostile_archives.h"
#include "raw_zip.h"
#include "store_runner.h"
#include "zip_fixture.h"

namespace lumo::store_test {
namespace {

struct RouteReply {
  bool unpacked = false;
  std::string text;  // the reply, or the last install status
};

struct Route {
  std::string name;
  int levels;  // from the folder unpacked into up to the one holding outside/
  std::function<RouteReply(const std::string& zip)> run;
};

class UnpackRoutesTest : public StoreProgramTest {
 protected:
  fs::path outside = world / "outside";

  std::vector<Route> routes() {
    return {
        {"upload with unzip", 2,
         [this](const std::string& zip) {
           const auto r =
               post("/api/v1/upload?path=Up&filename=evil.zip&unzip=1&extract_dest=Dest", zip);
           EXPECT_EQ(r.status, 200);
           return RouteReply{r.body.find(R"("unzipped":true)") != std::string::npos, r.body};
         }},
        {"extract", 2,
         [this](const std::string& zip) {
           test::write_file(root / "evil.zip", zip);
           const auto r = post("/api/v1/extract", R"({"path":"evil.zip","dest":"Dest"})");
           fs::remove(root / "evil.zip");
           return RouteReply{r.status == 200, r.body};
         }},
        {"install-upload", 3,
         [this](const std::string& zip) {
           const auto r = post("/api/v1/install-upload?appId=evil", zip);
           return RouteReply{r.status == 200, r.body + install_status().dump()};
         }},
        {"store install", 3,
         [this](const std::string& zip) {
           server->set_package("evil", zip);
           const json status = install({{"appId", "evil"}});
           return RouteReply{status.value("status", "") == "completed", status.dump()};
         }},
    };
  }
};

// The store's size rule wants packages above 10,000 bytes.
std::vector<test::RawZipEntry> padded(std::vector<test::RawZipEntry> entries) {
  entries.push_back(test::RawZipEntry::file("pad.bin", std::string(12000, 'p')));
  return entries;
}

TEST_F(UnpackRoutesTest, HostileArchivesNeverReachOutsideTheCard) {
  start();
  for (const Route& route : routes()) {
    for (const test::HostileArchiveCase& c : test::hostile_archive_cases(route.levels)) {
      SCOPED_TRACE(route.name + ": " + c.label);
      fs::remove_all(root);
      fs::create_directories(apps);
      fs::remove_all(outside);
      fs::create_directories(outside);
      test::write_file(outside / "secret.txt", test::kSecret);
      test::write_file(world / "canary.txt", "canary");
      for (std::size_t n = 0; n < c.archives.size(); ++n) {
        const RouteReply reply = route.run(test::raw_zip(padded(c.archives[n])));
        EXPECT_EQ(reply.text.find(test::kSecret), std::string::npos) << reply.text;
        if (n + 1 < c.archives.size()) {
          ASSERT_TRUE(reply.unpacked) << reply.text;
        } else if (c.last_refused) {
          EXPECT_FALSE(reply.unpacked) << reply.text;
          EXPECT_NE(reply.text.find("Không thể giải nén file ZIP: "), std::string::npos)
              << reply.text;
        }
      }
      EXPECT_EQ(test::read_file(outside / "secret.txt"), test::kSecret);
      EXPECT_EQ(test::read_file(world / "canary.txt"), "canary");
      EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
      EXPECT_EQ(test::links_leaving(root), std::vector<std::string>{});
    }
  }
}

// The archive's name is a name: an upload named like a pattern unpacks itself and nothing else.
TEST_F(UnpackRoutesTest, PatternCharactersInTheArchiveNameAreOrdinary) {
  start();
  fs::create_directories(root / "Up");
  test::write_raw_zip(root / "Up" / "a-sibling.zip",
                      {test::RawZipEntry::file("sibling.txt", "never unpacked")});
  const auto r = post("/api/v1/upload?path=Up&filename=%5Ba%5D%2A.zip&unzip=1&subfolder=1",
                      test::raw_zip({test::RawZipEntry::file("own.txt", "mine")}));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("unzipped":true)"), std::string::npos) << r.body;
  EXPECT_EQ(test::read_file(root / "Up" / "[a]*" / "own.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "Up" / "[a]*"), fs::directory_iterator()),
            1);
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "Up"), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::exists(root / "Up" / "a-sibling.zip"));
}

// The portal sends lumo-*.zip to Apps/<name>: whatever the unzip mode, it is installed as an app
// (its layout decides the folder) with its version file, never one folder too deep.
TEST_F(UnpackRoutesTest, AppPackagesUploadedIntoTheirAppsFolderAreInstalled) {
  start();
  const std::vector<std::vector<test::RawZipEntry>> layouts = {
      {test::RawZipEntry::file("launch.sh", "#!/bin/sh\n")},
      {test::RawZipEntry::file("lumo-reel/launch.sh", "#!/bin/sh\n")},
      {test::RawZipEntry::file("Apps/lumo-reel/launch.sh", "#!/bin/sh\n")},
  };
  for (const char* mode : {"&subfolder=1", "&subfolder=0", ""}) {
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(mode) + " " + layout.front().name);
      fs::remove_all(apps);
      const auto r =
          post(std::string("/api/v1/upload?path=Apps%2Flumo-reel&filename=lumo-reel.zip") +
                   "&unzip=1" + mode,
               test::raw_zip(layout));
      EXPECT_EQ(r.status, 200);
      EXPECT_NE(r.body.find(R"("unzipped":true)"), std::string::npos) << r.body;
      EXPECT_EQ(test::read_file(apps / "lumo-reel" / "launch.sh"), "#!/bin/sh\n");
      EXPECT_FALSE(fs::exists(apps / "lumo-reel" / "lumo-reel"));
      EXPECT_TRUE(fs::exists(apps / "lumo-reel" / "version.json"));
    }
  }
}

// Every path below `top`, folders with a trailing "/".
std::set<std::string> tree(const fs::path& top) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it)
    out.insert(it->path().lexically_relative(top).string() + (it->is_directory() ? "/" : ""));
  return out;
}

// A real small card: a tmpfs mounted as the storage root in a mount namespace of this test, which
// the runner started afterwards shares. An archive that declares more than the card holds is
// refused by every route, and by the file app's self-update, with the reason, before anything is
// written: the old files stay byte-identical and nothing is left behind.
TEST_F(UnpackRoutesTest, FullCardAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card needs root";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here";
  fs::create_directories(root);
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{root};
  start();

  // 6 MiB that packs into a few kilobytes, beside incompressible bytes for the store's size rule.
  std::mt19937 random(7);
  std::string noise(12000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const fs::path packed = scratch / "big.zip";
  test::make_zip(packed, {test::ZipFixtureEntry::file("save.sav", std::string(6 << 20, 'z')),
                          test::ZipFixtureEntry::file("noise.bin", noise)});
  const std::string zip = test::read_file(packed);

  for (const Route& route : routes()) {
    SCOPED_TRACE(route.name);
    for (const fs::path& folder : {root / "Dest", apps / "evil"}) {
      fs::create_directories(folder);
      test::write_file(folder / "save.sav", "the old save");
      test::write_file(folder / "keep.txt", "kept");
    }
    const auto before = tree(root);
    const RouteReply reply = route.run(zip);
    EXPECT_FALSE(reply.unpacked) << reply.text;
    EXPECT_NE(reply.text.find("Không thể giải nén file ZIP: thẻ nhớ không đủ chỗ trống"),
              std::string::npos)
        << reply.text;
    for (const fs::path& folder : {root / "Dest", apps / "evil"}) {
      EXPECT_EQ(test::read_file(folder / "save.sav"), "the old save");
      EXPECT_EQ(test::read_file(folder / "keep.txt"), "kept");
    }
    auto after = tree(root);
    after.erase("Up/");  // the upload itself is kept, as every upload is
    after.erase("Up/evil.zip");
    EXPECT_EQ(after, before);
    fs::remove_all(root / "Up");
  }

  // The file app's own package, uploaded into its folder: its programs stay as they were.
  const fs::path programs = apps / "lumo-file" / "bin";
  fs::create_directories(programs);
  for (const char* name : {"lumo-file-runner64", "lumo-file-native64"})
    test::write_file(programs / name, std::string("old ") + name);
  const auto before = tree(root);
  const auto r = post("/api/v1/upload?path=Apps%2Flumo-file&filename=lumo-file.zip&unzip=1", zip);
  EXPECT_NE(r.body.find(R"("unzipped":false)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("thẻ nhớ không đủ chỗ trống"), std::string::npos) << r.body;
  for (const char* name : {"lumo-file-runner64", "lumo-file-native64"})
    EXPECT_EQ(test::read_file(programs / name), std::string("old ") + name);
  auto after = tree(root);
  after.erase("Apps/lumo-file/lumo-file.zip");
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace lumo::store_test
