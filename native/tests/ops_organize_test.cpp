/*
 * Tests plan_organize, which sorts a folder's files into per-console folders below Roms and
 * pictures into Imgs, and run_organize, which carries out that plan through an OpContext disk. A
 * plan is checked through summary() and the move list, and a run through the outcome counters and
 * the whole card tree read back afterwards. The fixture's FaultyDisk serves most runs; switching
 * context.disk to the CrossDeviceDisk makes every rename by name fail, so a move must copy and
 * then remove. The last test counts each kind of disk call in a clean run, then fails each call in
 * turn.
 */
#include "ops/organize.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_tree.h"
#include "fs/disk.h"
#include "fs/replace_beside.h"
#include "support/cross_device_disk.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::build_tree;
using test::plain_file;
using test::read_tree;

// The non-zero counters and the number of moves and junk entries, in one line.
std::string summary(const OrganizePlan& plan) {
  // The array order fixes the text order, and "md" and "gb" are the labels for genesis_count and
  // game_boy_count. Example: one GBA ROM and its save in two moves give "gba=1 save=1 moves=2
  // junk=0".
  const std::pair<const char*, std::uint64_t> counts[] = {
      {"gba", plan.gba_count},   {"snes", plan.snes_count},   {"nes", plan.nes_count},
      {"ps1", plan.ps1_count},   {"md", plan.genesis_count},  {"gb", plan.game_boy_count},
      {"save", plan.save_count}, {"image", plan.image_count},
  };
  std::string text;
  for (const auto& [name, count] : counts) {
    // Zero counters are left out, and each printed one ends in a space, so a plan with nothing to
    // do reads just "moves=0 junk=0".
    if (count != 0) text += std::string(name) + "=" + std::to_string(count) + " ";
  }
  return text + "moves=" + std::to_string(plan.moves.size()) +
         " junk=" + std::to_string(plan.junk.size());
}

// Converts a name/contents list into the map form read_tree returns: empty contents stand for a
// folder ("dir"), so an empty regular file cannot be written with this helper.
std::map<std::string, std::string> files(
    const std::vector<std::pair<std::string, std::string>>& t) {
  std::map<std::string, std::string> out;
  for (const auto& [path, contents] : t)
    out[path] = contents.empty() ? "dir" : plain_file(contents);
  return out;
}

// The card folder is only a path until build_tree creates it; tests that reuse it call
// fs::remove_all first.
class Organize : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path card = dir / "SDCARD";
  FaultyDisk disk;
  test::CrossDeviceDisk across;  // item moves by name fail with EXDEV
  // The context starts on the plain FaultyDisk; cross-file-system tests repoint it at across.
  OpContext context{&disk};
};

TEST_F(Organize, PlansAndRunsOnFixtureFolders) {
  struct Case {
    const char* name;
    test::TreeSpec tree;  // below the card
    const char* folder;   // organized folder, below the card
    std::string plan;
    std::uint64_t moved;
    std::map<std::string, std::string> after;  // the whole card afterwards ("" contents: folder)
  };
  const Case cases[] = {
      {"downloads: ROMs, their save and a cover",
       {{"Downloads/Mario.GBA", "m"},
        {"Downloads/mario.sav", "s"},
        {"Downloads/Zelda.smc", "z"},
        {"Downloads/cover.png", "c"}},
       "Downloads",
       "gba=1 snes=1 save=1 image=1 moves=4 junk=0",
       4,
       files({{"Downloads", ""},
              {"Roms", ""},
              {"Roms/GBA", ""},
              {"Roms/GBA/Mario.GBA", "m"},
              {"Roms/GBA/mario.sav", "s"},
              {"Roms/SFC", ""},
              {"Roms/SFC/Zelda.smc", "z"},
              {"Imgs", ""},
              {"Imgs/cover.png", "c"}})},
      {"ROMs already in place, a save whose ROM does not move, a subfolder",
       {{"Roms/GBA/a.gba", "a"}, {"Roms/GBA/a.sav", "s"}, {"Roms/GBA/sub/b.gba", "b"}},
       "Roms/GBA",
       "moves=0 junk=0",
       0,
       files({{"Roms", ""},
              {"Roms/GBA", ""},
              {"Roms/GBA/a.gba", "a"},
              {"Roms/GBA/a.sav", "s"},
              {"Roms/GBA/sub", ""},
              {"Roms/GBA/sub/b.gba", "b"}})},
      {"junk only: files go, a junk folder stays",
       {{"Roms/GBA/a.gba", "a"},
        {"Roms/GBA/._cover.png", "j"},
        {"Roms/GBA/Thumbs.db", "j"},
        {"Roms/GBA/.DS_Store", "j"},
        {"Roms/GBA/.Trashes/x", "j"},
        {"Roms/GBA/thumbs.db", "kept: case counts"}},
       "Roms/GBA",
       "moves=0 junk=4",
       0,
       files({{"Roms", ""},
              {"Roms/GBA", ""},
              {"Roms/GBA/a.gba", "a"},
              {"Roms/GBA/thumbs.db", "kept: case counts"},
              {"Roms/GBA/.Trashes", ""},
              {"Roms/GBA/.Trashes/x", "j"}})},
      {"pictures in a Themes folder stay; other kinds and names without extension stay",
       {{"Themes/bg.jpg", "p"}, {"Themes/disc.CHD", "d"}, {"Themes/README", "r"}},
       "Themes",
       "ps1=1 moves=1 junk=0",
       1,
       files({{"Themes", ""},
              {"Themes/bg.jpg", "p"},
              {"Themes/README", "r"},
              {"Roms", ""},
              {"Roms/PS", ""},
              {"Roms/PS/disc.CHD", "d"}})},
      {"a file already at the destination is never replaced",
       {{"Downloads/Mario.gba", "new dump"},
        {"Downloads/Mario.sav", "save of the new dump"},
        {"Roms/GBA/Mario.gba", "the card's copy"},
        {"Roms/GBA/Mario.sav", "newer save"},
        {"Downloads/Tetris.gb", "t"}},
       "Downloads",
       "gba=1 gb=1 save=1 moves=3 junk=0",
       1,
       files({{"Downloads", ""},
              {"Downloads/Mario.gba", "new dump"},
              {"Downloads/Mario.sav", "save of the new dump"},
              {"Roms", ""},
              {"Roms/GBA", ""},
              {"Roms/GBA/Mario.gba", "the card's copy"},
              {"Roms/GBA/Mario.sav", "newer save"},
              {"Roms/GB", ""},
              {"Roms/GB/Tetris.gb", "t"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(card);
    build_tree(card, c.tree);
    // The first argument is the folder to sort and the second the root below which Roms and Imgs
    // are made.
    const OrganizePlan plan = plan_organize(card / c.folder, card);
    EXPECT_EQ(summary(plan), c.plan);
    const OrganizeOutcome outcome = run_organize(plan, context);
    // moved counts files that actually moved; in the last case three planned moves give 1, because
    // both Mario files find a file at their destination and stay, and that is not counted as
    // failed.
    EXPECT_EQ(outcome.moved, c.moved);
    EXPECT_EQ(outcome.failed, 0u);
    // The whole card is compared, so the new Roms and Imgs folders and the emptied source folder
    // must all appear.
    EXPECT_EQ(read_tree(card), c.after);
  }
}

TEST_F(Organize, MovesAcrossFileSystemsCopyThenRemove) {
  // The save sonic.srm has a lower-case stem and still follows Sonic.md into Roms/MD.
  build_tree(card, {{"Downloads/Sonic.md", "SEGA"}, {"Downloads/sonic.srm", "save"}});
  context.disk = &across;
  const OrganizePlan plan = plan_organize(card / "Downloads", card);
  const OrganizeOutcome outcome = run_organize(plan, context);
  EXPECT_EQ(outcome.moved, 2u);
  EXPECT_EQ(read_tree(card), files({{"Downloads", ""},
                                    {"Roms", ""},
                                    {"Roms/MD", ""},
                                    {"Roms/MD/Sonic.md", "SEGA"},
                                    {"Roms/MD/sonic.srm", "save"}}));
}

TEST_F(Organize, FailedCopyLeavesTheSourceWhole) {
  build_tree(card, {{"Downloads/big.iso", std::string(64 * 1024, 'x')}});
  context.disk = &across;
  // The 64 KiB file cannot fit under a 1000-byte write limit, so the copy fails part way and the
  // test checks that no partial target is left.
  across.limit_written_bytes(1000);  // the card fills up during the copy
  const OrganizeOutcome outcome = run_organize(plan_organize(card / "Downloads", card), context);
  EXPECT_EQ(outcome.moved, 0u);
  EXPECT_EQ(outcome.failed, 1u);
  EXPECT_EQ(test::read_file(card / "Downloads" / "big.iso"), std::string(64 * 1024, 'x'));
  EXPECT_FALSE(fs::exists(card / "Roms" / "PS" / "big.iso"));
}

TEST_F(Organize, SaveFollowsTheLaterRomWithItsStem) {
  build_tree(card, {{"in/Game.gba", "a"}, {"in/game.gbc", "c"}, {"in/GAME.sav", "s"}});
  std::string later;
  // directory_iterator order is unspecified, so the test records which ROM name comes last in this
  // listing instead of assuming one.
  for (const auto& entry : fs::directory_iterator(card / "in")) {
    const std::string name = entry.path().filename();
    if (name != "GAME.sav") later = name;
  }
  const OrganizePlan plan = plan_organize(card / "in", card);
  ASSERT_EQ(plan.moves.size(), 3u);
  // Only the .gbc file counts here; the .gba file goes to gba_count.
  EXPECT_EQ(plan.game_boy_count, 1u);
  // The save is the last move, after both ROMs, and its destination depends on the ROM read later,
  // even though the three stems differ only in case.
  EXPECT_EQ(plan.moves.back().source, card / "in" / "GAME.sav");
  EXPECT_EQ(plan.moves.back().destination,
            card / "Roms" / (later == "Game.gba" ? "GBA" : "GBC") / "GAME.sav");
}

TEST_F(Organize, WithoutACardTheTargetsAreBelowTheFolder) {
  build_tree(dir / "desk", {{"a.nes", "n"}, {"b.fds", "f"}});
  // With the folder given as its own card root, targets are made inside it; the .fds file counts
  // as NES and lands in FC with the .nes file.
  const OrganizePlan plan = plan_organize(dir / "desk", dir / "desk");
  EXPECT_EQ(summary(plan), "nes=2 moves=2 junk=0");
  EXPECT_EQ(run_organize(plan, context).moved, 2u);
  EXPECT_TRUE(fs::exists(dir / "desk" / "Roms" / "FC" / "a.nes"));
  EXPECT_TRUE(fs::exists(dir / "desk" / "Roms" / "FC" / "b.fds"));
}

TEST_F(Organize, UnreadableFolderPlansNothing) {
  // A missing folder and the "__FAVORITES__" name both give an empty plan rather than an error.
  EXPECT_TRUE(plan_organize(dir / "missing", card).empty());
  EXPECT_TRUE(plan_organize("__FAVORITES__", card).empty());
}

// A move across file systems that meets a fault at any write, flush, close, rename or folder
// creation leaves the source whole, and the target either absent or the whole file.
TEST_F(Organize, AFaultAtAnyStepOfACrossFileSystemMoveKeepsTheSource) {
  // The ROM is far larger than the save, so the write step gets more calls to fail at.
  const std::string rom(80'000, 'r');
  // Each run rebuilds the same card from scratch, so every injected fault meets identical starting
  // files.
  const auto run = [&](test::CrossDeviceDisk& with) {
    fs::remove_all(card);
    build_tree(card, {{"Downloads/Game.gba", rom}, {"Downloads/game.sav", "save"}});
    OpContext faulty{&with};
    return run_organize(plan_organize(card / "Downloads", card), faulty);
  };
  test::CrossDeviceDisk counting;
  // The fault-free run counts how many calls each operation gets; the loops below then fail every
  // one of them, call by call, with each errno.
  ASSERT_EQ(run(counting).moved, 2u);
  for (const DiskOp op :
       {DiskOp::Write, DiskOp::Fsync, DiskOp::Close, DiskOp::Rename, DiskOp::Mkdir}) {
    for (std::uint64_t nth = 1; nth <= counting.calls(op); ++nth) {
      for (const int err : {ENOSPC, EIO}) {
        SCOPED_TRACE(::testing::Message()
                     << "op " << int(op) << " call " << nth << " errno " << err);
        test::CrossDeviceDisk faulty;
        faulty.fail(op, err, nth);
        const OrganizeOutcome outcome = run(faulty);
        const std::map<std::string, std::string> wanted = {{"Game.gba", rom}, {"game.sav", "save"}};
        for (const auto& [name, content] : wanted) {
          const fs::path moved = card / "Roms" / "GBA" / name;
          const fs::path source = card / "Downloads" / name;
          // Exactly one of the two holds the whole file.
          EXPECT_NE(fs::exists(moved), fs::exists(source)) << name;
          EXPECT_EQ(test::read_file(fs::exists(moved) ? moved : source), content) << name;
        }
        // Each of the two files ends either moved or failed; none may be skipped.
        EXPECT_EQ(outcome.moved + outcome.failed, 2u);
        // Any name parse_temporary_name accepts is a leftover temporary, and none may remain
        // anywhere on the card.
        for (const auto& item : fs::recursive_directory_iterator(card))
          EXPECT_FALSE(parse_temporary_name(item.path().filename().native())) << item.path();
      }
    }
  }
}

}  // namespace
}  // namespace lumo
