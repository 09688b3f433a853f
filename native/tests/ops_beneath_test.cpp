// The explorer's operations against a card on which a folder on the way is a link out of the root,
// or is swapped for one while the operation runs (as another program could): nothing outside the
// root ever changes, and what the operation does happens in the folder it reached at its start.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_tree.h"
#include "fs/disk.h"
#include "ops/delete_entries.h"
#include "ops/extract_zip.h"
#include "ops/organize.h"
#include "ops/paste.h"
#include "ops/save_backup.h"
#include "support/cross_device_disk.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::build_tree;
using test::plain_file;
using test::read_tree;
using test::ZipFixtureEntry;

class Beneath : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path card = dir / "SDCARD";
  fs::path outside = dir / "outside";
  std::map<std::string, std::string> canary;

  // A fresh card holding `spec` and, beside it, the outside folder with the same names an
  // operation would write, each holding what must never change.
  void fresh(const test::TreeSpec& spec) {
    fs::remove_all(card);
    fs::remove_all(outside);
    build_tree(outside, {{"a.gba", "OUTSIDE-A"},
                         {"b.gba", "OUTSIDE-B"},
                         {"x.sav", "OUTSIDE-X"},
                         {"GBA/keep.gba", "OUTSIDE-KEEP"},
                         {"run.sh", "OUTSIDE-RUN"}});
    canary = read_tree(outside);
    build_tree(card, spec);
  }
  // What another program could do at any moment: the folder moves aside (keeping its contents
  // under "<name>.old") and a link out of the root takes its name.
  void swap_for_link(const fs::path& folder, const fs::path& target) const {
    fs::path aside = folder;
    aside += ".old";
    fs::rename(folder, aside);
    fs::create_symlink(target, folder);
  }
  OpContext context_on(Disk& disk) const {
    OpContext context{&disk};
    context.root = card;
    return context;
  }
};

TEST_F(Beneath, NoOperationReachesOutsideTheRootThroughALink) {
  // Pastes from/a.gba and from/b.gba into "to" on `disk` (the card is made here, before the
  // disk's hook can run); both must land whole in the folder `landed`.
  const auto paste_two = [&](ClipboardMode mode, FaultyDisk& disk, const char* landed) {
    fresh({{"from/a.gba", "CARD-A"}, {"from/b.gba", "CARD-B"}, {"to/", ""}});
    OpContext context = context_on(disk);
    const PasteOutcome outcome =
        paste_paths({card / "from/a.gba", card / "from/b.gba"}, mode, card / "to", context);
    EXPECT_EQ(outcome.pasted, 2u);
    EXPECT_EQ(read_tree(card / landed),
              (std::map<std::string, std::string>{{"a.gba", plain_file("CARD-A")},
                                                  {"b.gba", plain_file("CARD-B")}}));
  };
  struct Row {
    const char* name;
    std::function<void()> run;  // builds its card, runs, checks its own outcome
  };
  const std::vector<Row> rows = {
      {"paste copy into a folder reached through a link out",
       [&] {
         fresh({{"from/a.gba", "CARD-A"}, {"Link", "-> " + outside.native()}});
         FaultyDisk disk;
         OpContext context = context_on(disk);
         const PasteOutcome outcome =
             paste_paths({card / "from/a.gba"}, ClipboardMode::Copy, card / "Link", context);
         EXPECT_EQ(outcome.pasted, 0u);
         EXPECT_EQ(outcome.failed, 1u);
         EXPECT_NE(outcome.first_error.value_or("").find("outside the storage root"),
                   std::string::npos);
       }},
      {"paste copy whose destination is swapped after the first file",
       [&] {
         FaultyDisk disk;
         disk.before(DiskOp::Rename, 1, [&] { swap_for_link(card / "to", outside); });
         paste_two(ClipboardMode::Copy, disk, "to.old");
       }},
      {"paste move whose source folder is swapped after the first item",
       [&] {
         FaultyDisk disk;
         disk.before(DiskOp::Rename, 2, [&] { swap_for_link(card / "from", outside); });
         paste_two(ClipboardMode::Cut, disk, "to");
         EXPECT_TRUE(fs::is_empty(card / "from.old"));
       }},
      {"paste move across file systems whose source folder is swapped mid-copy",
       [&] {
         test::CrossDeviceDisk disk;
         // Just before the first copy takes its name: its source is removed afterwards, and the
         // second item is copied and removed after that.
         disk.before(DiskOp::Rename, 1, [&] { swap_for_link(card / "from", outside); });
         paste_two(ClipboardMode::Cut, disk, "to");
         EXPECT_TRUE(fs::is_empty(card / "from.old"));
       }},
      {"paste move of an item whose folder is a link out",
       [&] {
         fresh({{"Link", "-> " + outside.native()}, {"to/", ""}});
         FaultyDisk disk;
         OpContext context = context_on(disk);
         const PasteOutcome outcome =
             paste_paths({card / "Link/a.gba"}, ClipboardMode::Cut, card / "to", context);
         EXPECT_EQ(outcome.failed, 1u);
         EXPECT_TRUE(fs::is_empty(card / "to"));
       }},
      {"delete whose folder is swapped after the first item",
       [&] {
         fresh({{"d/a.gba", "CARD-A"}, {"d/b.gba", "CARD-B"}});
         FaultyDisk disk;
         OpContext context = context_on(disk);
         bool swapped = false;
         context.progress = [&](const OpProgress&) {
           if (!std::exchange(swapped, true)) swap_for_link(card / "d", outside);
         };
         const DeleteOutcome outcome = delete_paths({card / "d/a.gba", card / "d/b.gba"}, context);
         EXPECT_EQ(outcome.deleted, 2u);
         EXPECT_TRUE(fs::is_empty(card / "d.old"));
       }},
      {"delete of an item whose folder is a link out",
       [&] {
         fresh({{"Link", "-> " + outside.native()}});
         FaultyDisk disk;
         OpContext context = context_on(disk);
         const DeleteOutcome outcome =
             delete_paths({card / "Link/a.gba", card / "Link/GBA"}, context);
         EXPECT_EQ(outcome.failed, 2u);
       }},
      {"organize into target folders reached through a link out",
       [&] {
         fresh({{"Downloads/a.gba", "CARD-A"}, {"Roms", "-> " + outside.native()}});
         const OrganizePlan plan = plan_organize(card / "Downloads", card);
         ASSERT_EQ(plan.moves.size(), 1u);
         FaultyDisk disk;
         OpContext context = context_on(disk);
         const OrganizeOutcome outcome = run_organize(plan, context);
         EXPECT_EQ(outcome.moved, 0u);
         EXPECT_EQ(outcome.failed, 1u);
         EXPECT_EQ(read_tree(card / "Downloads"),
                   (std::map<std::string, std::string>{{"a.gba", plain_file("CARD-A")}}));
       }},
      {"organize whose target folder is swapped after the first move",
       [&] {
         fresh({{"Downloads/a.gba", "CARD-A"}, {"Downloads/b.gba", "CARD-B"}});
         const OrganizePlan plan = plan_organize(card / "Downloads", card);
         ASSERT_EQ(plan.moves.size(), 2u);
         FaultyDisk disk;
         disk.before(DiskOp::Rename, 2, [&] { swap_for_link(card / "Roms/GBA", outside / "GBA"); });
         OpContext context = context_on(disk);
         const OrganizeOutcome outcome = run_organize(plan, context);
         EXPECT_EQ(outcome.moved, 2u);
         EXPECT_EQ(read_tree(card / "Roms/GBA.old"),
                   (std::map<std::string, std::string>{{"a.gba", plain_file("CARD-A")},
                                                       {"b.gba", plain_file("CARD-B")}}));
       }},
      {"save backup into a backup folder that is a link out",
       [&] {
         fresh({{"Roms/GBA/x.sav", "CARD-X"}, {"Backups", "-> " + outside.native()}});
         FaultyDisk disk;
         const Result<BackupDone> done = backup_saves({card, 5, "tar", &disk});
         ASSERT_FALSE(done);
         EXPECT_EQ(done.error().message,
                   "Tar backup failed: 'Backups' is a link to a folder outside the storage root");
       }},
      {"save backup whose backup folder turns into a link as it is made",
       [&] {
         fresh({{"Roms/GBA/x.sav", "CARD-X"}});
         FaultyDisk disk;
         disk.before(DiskOp::Mkdir, 1, [&] { fs::create_symlink(outside, card / "Backups"); });
         const Result<BackupDone> done = backup_saves({card, 5, "tar", &disk});
         EXPECT_FALSE(done);
       }},
      {"extraction into a folder reached through a link out",
       [&] {
         fresh({{"Roms", "-> " + outside.native()}});
         test::make_zip(dir / "game.zip", {ZipFixtureEntry::file("x.sav", "FROM-ZIP")});
         ExtractOptions options;
         options.root = card;
         const ExtractOutcome outcome =
             extract_zip_archive(dir / "game.zip", card / "Roms" / "game", options);
         EXPECT_FALSE(outcome.status.ok());
         ASSERT_TRUE(outcome.failure);
         EXPECT_NE(outcome.failure->detail.find("outside the storage root"), std::string::npos);
       }},
      {"app extraction whose folder is swapped before it is made executable",
       [&] {
         fresh({{"Apps/tool/old.txt", "CARD-OLD"}});
         test::make_zip(dir / "tool.zip", {ZipFixtureEntry::file("run.sh", "NEW", 0644)});
         FaultyDisk disk;
         disk.before(DiskOp::Rename, 1, [&] { swap_for_link(card / "Apps/tool", outside); });
         ExtractOptions options;
         options.make_executable = true;
         options.root = card;
         options.disk = &disk;
         const ExtractOutcome outcome =
             extract_zip_archive(dir / "tool.zip", card / "Apps" / "tool", options);
         ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().message;
         const auto tree = read_tree(card / "Apps/tool.old");
         ASSERT_EQ(tree.count("run.sh"), 1u);
         EXPECT_TRUE(tree.at("run.sh").starts_with("file:493:")) << tree.at("run.sh");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.run();
    EXPECT_EQ(read_tree(outside), canary);
  }
}

// Folders off the card are the user's to work in (the explorer browses past the root): they are
// reached by their path, links followed, but still only once.
TEST_F(Beneath, FoldersOffTheCardAreReachedByTheirPath) {
  fresh({{"from/a.gba", "CARD-A"}});
  const fs::path elsewhere = dir / "elsewhere";
  build_tree(elsewhere, {{"real/", ""}, {"via", "-> real"}});
  FaultyDisk disk;
  OpContext context = context_on(disk);
  const PasteOutcome outcome =
      paste_paths({card / "from/a.gba"}, ClipboardMode::Copy, elsewhere / "via", context);
  EXPECT_EQ(outcome.pasted, 1u);
  EXPECT_EQ(read_tree(elsewhere / "real"),
            (std::map<std::string, std::string>{{"a.gba", plain_file("CARD-A")}}));
}

// A link on the card to a folder that stays on the card is followed, as the listing follows it.
TEST_F(Beneath, ALinkThatStaysOnTheCardIsFollowed) {
  fresh({{"from/a.gba", "CARD-A"}, {"Roms/GBA/", ""}, {"Short", "-> Roms/GBA"}});
  FaultyDisk disk;
  OpContext context = context_on(disk);
  const PasteOutcome outcome =
      paste_paths({card / "from/a.gba"}, ClipboardMode::Copy, card / "Short", context);
  EXPECT_EQ(outcome.pasted, 1u);
  EXPECT_EQ(read_tree(card / "Roms/GBA"),
            (std::map<std::string, std::string>{{"a.gba", plain_file("CARD-A")}}));
}

}  // namespace
}  // namespace lumo
