// Share links name the entry's place below the card (or the working folder) by whole components,
// and the hotspot toggle drives the app folder's script, falling back to ./hotspot.sh.
#include "model/share_link.h"

#include <gtest/gtest.h>

#include <string>

#include "device_paths.h"
#include "device_standins.h"
#include "ops/hotspot.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

TEST(ShareRelativePath, WholeComponentsOnly) {
  const fs::path card = "/mnt/SDCARD";
  const fs::path work = "/home/user/work";
  const struct {
    std::string path;
    std::string name;
    std::string rel;
  } cases[] = {
      {"/mnt/SDCARD/Roms/GBA/Pokemon Ruby.gba", "Pokemon Ruby.gba", "Roms/GBA/Pokemon Ruby.gba"},
      {"/mnt/SDCARD/Roms/", "Roms", "Roms"},
      {"/mnt/SDCARD2/Roms/x.gba", "x.gba", "x.gba"},  // a sibling folder, not below the card
      {"/mnt/SDCARD", "SDCARD", "SDCARD"},            // nothing left: the name
      {"/mnt/SDCARD/./a//b", "b", "a/b"},
      {"/home/user/work/Saves/a.sav", "a.sav", "Saves/a.sav"},
      {"/home/user/workshop/a.sav", "a.sav", "a.sav"},
      {"/opt/elsewhere/pinned.txt", "pinned.txt", "pinned.txt"},
      {"/mnt/SDCARD/bad\xFFname.txt", "bad\xEF\xBF\xBDname.txt", "bad\xEF\xBF\xBDname.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(share_relative_path(c.path, c.name, card, work), c.rel) << c.path;
  EXPECT_EQ(share_relative_path("/home/user/work/a", "a", card, std::nullopt), "a");
}

TEST(ShareLink, LinkFormsAndTheShareableRule) {
  EXPECT_EQ(share_link("192.168.1.5", "Roms/GBA/Pokemon Ruby.gba"),
            "http://192.168.1.5:8866/share?path=Roms%2FGBA%2FPokemon%20Ruby.gba");
  EXPECT_EQ(share_link("10.0.0.2", "a&b=c?#.txt"),
            "http://10.0.0.2:8866/share?path=a%26b%3Dc%3F%23.txt");
  EXPECT_EQ(portal_apps_link("192.168.43.1"), "http://192.168.43.1:8866/?tab=apps");

  FileEntry up;
  up.name = "..";
  up.is_dir = true;
  up.kind = FileKind::Folder;
  FileEntry hub;
  hub.name = "Favorites";
  hub.kind = FileKind::FavoritesHub;
  FileEntry folder;
  folder.name = "Roms";
  folder.is_dir = true;
  folder.kind = FileKind::Folder;
  EXPECT_FALSE(is_shareable(up));
  EXPECT_FALSE(is_shareable(hub));
  EXPECT_TRUE(is_shareable(folder));
}

TEST(ShareLink, LinkOfAnEntryUsesTheCardRootSetting) {
  test::TempDir card;
  test::ScopedEnv root("LUMO_SDCARD_ROOT", card.path().string());
  test::write_file(card / "Roms/GBA/Pokemon Ruby.gba", "rom");
  auto entry = FileEntry::from_path(card / "Roms/GBA/Pokemon Ruby.gba");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(share_link_for("192.168.1.5", *entry, read_device_paths().sd_card),
            "http://192.168.1.5:8866/share?path=Roms%2FGBA%2FPokemon%20Ruby.gba");
}

TEST(ToggleHotspot, AppFolderScriptThenTheWorkingFolderFallback) {
  test::TempDir dir;
  const fs::path marker = dir / "tmp/lumo_hotspot/hostapd.conf";
  test::ScopedEnv marker_env("LUMO_HOTSPOT_MARKER", marker.string());
  const fs::path app = dir / "app";
  test::install_hotspot_standin(app, marker);

  EXPECT_FALSE(hotspot_is_on(read_device_paths().hotspot_marker));
  toggle_hotspot(app);
  EXPECT_TRUE(hotspot_is_on(read_device_paths().hotspot_marker));
  toggle_hotspot(app);
  EXPECT_FALSE(hotspot_is_on(read_device_paths().hotspot_marker));

  // No script in the app folder: ./hotspot.sh of the working folder is run instead.
  const fs::path work = fs::current_path();
  test::install_hotspot_standin(work, marker);
  toggle_hotspot(dir / "no-app");
  EXPECT_TRUE(hotspot_is_on(read_device_paths().hotspot_marker));
  EXPECT_EQ(test::record_lines(work / "hotspot.calls"), std::vector<std::string>{"toggle"});
  // A script that runs and fails is not followed by the fallback.
  test::write_file(app / "hotspot.sh", "#!/bin/sh\nexit 3\n");
  fs::permissions(app / "hotspot.sh", fs::perms::owner_all);
  toggle_hotspot(app);
  EXPECT_EQ(test::record_lines(work / "hotspot.calls").size(), 1u);
  fs::remove(work / "hotspot.sh");
  toggle_hotspot(dir / "no-app");  // neither script: nothing happens, nothing fails
  EXPECT_TRUE(hotspot_is_on(read_device_paths().hotspot_marker));
}

}  // namespace
}  // namespace lumo
