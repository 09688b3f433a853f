#include "posix/folder_stack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fs/remove_tree.h"
#include "test_support.h"
#include "unique_fd.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::open_folder;

TEST(FolderStack, ChainsFarDeeperThanTheDescriptorLimitAreWalkedAndRemoved) {
  constexpr int kDepth = 3000;
  test::TempDir tmp;
  test::write_file(tmp / "canary.txt", "stays");
  test::make_folder_chain(tmp.path(), "d", kDepth, "leaf.txt");
  const test::DescriptorLimit limit(64);

  for (const auto links : {FolderStack::Links::Never, FolderStack::Links::Follow}) {
    auto top = DirHandle::open(tmp / "d");
    ASSERT_TRUE(top);
    auto started = FolderStack::start(std::move(*top), links);
    ASSERT_TRUE(started);
    FolderStack stack = std::move(*started);
    std::size_t deepest = 0;
    int folders = 0;
    int files = 0;
    while (!stack.empty()) {
      if (const ListedName* entry = stack.next_name()) {
        if (entry->name == "d") {
          ++folders;
          ASSERT_TRUE(stack.push(entry->name)) << stack.depth();
        } else {
          ++files;
        }
        deepest = std::max(deepest, stack.depth());
        continue;
      }
      ASSERT_TRUE(stack.pop()) << stack.depth();
    }
    EXPECT_EQ(folders, kDepth - 1);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(deepest, std::size_t{kDepth});
  }

  const UniqueFd dir = open_folder(tmp.path());
  const TreeRemoval removal =
      remove_tree_at(dir.get(), "d", (tmp / "d").string(), OnRemoveError::Stop);
  EXPECT_TRUE(removal.status) << removal.status.error().message;
  EXPECT_EQ(removal.removed, std::uint64_t{kDepth + 1});
  EXPECT_FALSE(fs::exists(tmp / "d"));
  EXPECT_EQ(test::read_file(tmp / "canary.txt"), "stays");
}

TEST(FolderStack, AFolderSwappedWhileTheWalkIsBelowItEndsTheWalk) {
  // c0/c1/.../c39: far enough that c7 is closed while the walk is at the bottom.
  test::TempDir tmp;
  fs::path path = tmp.path();
  for (int i = 0; i < 40; ++i) path /= "c" + std::to_string(i);
  fs::create_directories(path);

  struct Case {
    const char* label;
    bool replace_top_child;  // c0 swapped for another folder of that name
    bool ok;
  };
  const Case cases[] = {
      // c8 moved out: climbing by ".." leads elsewhere, but c7 is still found by name.
      {"child moved away", false, true},
      // ...and c0 is another folder now: the walk stops rather than go on in it.
      {"ancestor replaced", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto top = DirHandle::open(tmp.path());
    ASSERT_TRUE(top);
    auto started = FolderStack::start(std::move(*top), FolderStack::Links::Never);
    ASSERT_TRUE(started);
    FolderStack stack = std::move(*started);
    while (const ListedName* entry = stack.next_name()) ASSERT_TRUE(stack.push(entry->name));
    ASSERT_EQ(stack.depth(), 41u);

    fs::path c7 = tmp.path();
    for (int i = 0; i < 8; ++i) c7 /= "c" + std::to_string(i);
    fs::rename(c7 / "c8", tmp / "c8-moved");
    if (c.replace_top_child) {
      fs::rename(tmp / "c0", tmp / "c0-old");
      fs::create_directories(tmp / "c0" / "c1" / "c2" / "c3" / "c4" / "c5" / "c6" / "c7");
    }
    Status climbed = Status::success();
    while (stack.depth() > 9 && climbed) climbed = stack.pop();  // the last one from c8 to c7
    EXPECT_EQ(climbed.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(stack.name(), "c7");
      EXPECT_EQ(stack.depth(), 9u);
    } else {
      EXPECT_TRUE(stack.empty());
    }
    // Put the tree back together for the next case.
    if (c.replace_top_child) {
      fs::remove_all(tmp / "c0");
      fs::rename(tmp / "c0-old", tmp / "c0");
    }
    fs::rename(tmp / "c8-moved", c7 / "c8");
  }
}

}  // namespace
}  // namespace lumo
