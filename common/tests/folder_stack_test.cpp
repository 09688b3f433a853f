#include "posix/folder_stack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fs/remove_tree.h"
#include "test_support.h"
#include "unique_fd.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::open_folder;

void touch(const fs::path& folder, const std::string& name) {
  const UniqueFd dir = open_folder(folder);
  const UniqueFd file(::openat(dir.get(), name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ASSERT_TRUE(file.valid()) << name.size();
}

// Every folder's names in listing order, each followed by what is below it when it is a folder:
// what a depth-first walk that enters every folder should see.
void list_below(const fs::path& folder, const std::string& above, std::vector<std::string>& out) {
  auto dir = DirHandle::open(folder);
  ASSERT_TRUE(dir);
  std::vector<std::pair<std::string, unsigned char>> names;
  while (const auto entry = dir->next()) names.emplace_back(entry->name, entry->type);
  ASSERT_EQ(dir->error(), 0);
  for (const auto& [name, type] : names) {
    out.push_back(above + name + (type == DT_DIR ? "/" : ""));
    if (type == DT_DIR) list_below(folder / name, above + name + "/", out);
  }
}

std::vector<std::string> walked(const fs::path& folder) {
  std::vector<std::string> out;
  auto top = DirHandle::open(folder);
  EXPECT_TRUE(top);
  if (!top) return out;
  auto started = FolderStack::start(std::move(*top), FolderStack::Links::Never);
  EXPECT_TRUE(started);
  if (!started) return out;
  FolderStack stack = std::move(*started);
  std::vector<std::string> above{""};
  while (!stack.empty()) {
    const ListedName* entry = stack.next_name();
    if (entry == nullptr) {
      EXPECT_TRUE(stack.pop());
      above.pop_back();
      continue;
    }
    const bool folder_entry = entry->type == DT_DIR;
    out.push_back(above.back() + entry->name + (folder_entry ? "/" : ""));
    if (folder_entry) {
      EXPECT_TRUE(stack.push(entry->name));
      // The name handed out stays as it was across the push (callers use it after).
      EXPECT_EQ(above.back() + entry->name + "/", out.back());
      above.push_back(out.back());
    }
  }
  return out;
}

// A name of `length` bytes (at least its number's), unique by its number.
std::string name_of_length(std::size_t length, int number) {
  std::string name = std::to_string(number) + "-";
  while (name.size() < length) name += static_cast<char>('a' + name.size() % 26);
  return name;
}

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

TEST(FolderStack, EveryNameIsHandedOutWholeAndInListingOrder) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"every byte value but '/' and NUL",
       [](const fs::path& top) {
         std::string all;
         for (int byte = 1; byte < 256; ++byte) {
           if (byte == '/') continue;
           all += static_cast<char>(byte);
           if (byte != '.') touch(top, std::string(1, static_cast<char>(byte)));
         }
         touch(top, all);  // 253 bytes
         touch(top, "..." + all.substr(0, 250));
         touch(top, std::string(255, '\xff'));
       }},
      {"listings far bigger than one block, folders among them",
       // A folder's listing goes on in the next block; the folder entered in the middle packs
       // its own listing after it, and the folder's remaining names must be there after it.
       [](const fs::path& top) {
         for (int i = 0; i < 3000; ++i) touch(top, name_of_length(1 + i % 255, i));
         fs::create_directories(top / "big" / "inner");
         for (int i = 0; i < 6000; ++i) touch(top / "big", name_of_length(100 + i % 156, i));
         for (int i = 0; i < 500; ++i) touch(top / "big" / "inner", name_of_length(i % 255, i));
         fs::create_directories(top / "after" / "empty");
         for (int i = 0; i < 20; ++i) touch(top / "after", name_of_length(1 + i, i));
         for (int i = 3000; i < 4000; ++i) touch(top, name_of_length(1 + i % 255, i));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir tmp;
    c.make(tmp.path());
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> expected;
    list_below(tmp.path(), "", expected);
    const std::vector<std::string> seen = walked(tmp.path());
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], expected[i]) << i;
  }
}

TEST(FolderStack, AFolderIsListedOnceAsTheWalkEntersIt) {
  // Names made or removed while the walk is in a folder change nothing of what it hands out: the
  // walk works from the listing taken as it entered, also after a visit to a folder below.
  test::TempDir tmp;
  fs::create_directories(tmp / "sub");
  for (int i = 0; i < 300; ++i) touch(tmp.path(), "old-" + name_of_length(40, i));
  touch(tmp / "sub", "inside");
  std::vector<std::string> listed;
  list_below(tmp.path(), "", listed);

  auto top = DirHandle::open(tmp.path());
  ASSERT_TRUE(top);
  auto started = FolderStack::start(std::move(*top), FolderStack::Links::Never);
  ASSERT_TRUE(started);
  FolderStack stack = std::move(*started);
  std::vector<std::string> seen;
  while (!stack.empty()) {
    const ListedName* entry = stack.next_name();
    if (entry == nullptr) {
      ASSERT_TRUE(stack.pop());
      continue;
    }
    seen.push_back((stack.depth() == 2 ? "sub/" : "") + entry->name +
                   (entry->type == DT_DIR ? "/" : ""));
    if (seen.size() == 1) {
      // Half of the old names go, as many new ones come.
      for (int i = 0; i < 300; i += 2) fs::remove(tmp / ("old-" + name_of_length(40, i)));
      for (int i = 0; i < 150; ++i) touch(tmp.path(), "new-" + std::to_string(i));
      touch(tmp / "sub", "new-inside");
    }
    if (entry->type == DT_DIR) {
      ASSERT_TRUE(stack.push(entry->name));
    }
  }
  // The top folder's names are those listed before the changes; the sub folder was listed when
  // the walk went into it, after them.
  const auto in_sub = [](const std::string& name) {
    return name.starts_with("sub/") && name != "sub/";
  };
  std::vector<std::string> sub_seen;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(sub_seen), in_sub);
  std::sort(sub_seen.begin(), sub_seen.end());
  EXPECT_EQ(sub_seen, (std::vector<std::string>{"sub/inside", "sub/new-inside"}));
  std::erase_if(seen, in_sub);
  std::erase_if(listed, in_sub);
  EXPECT_EQ(seen, listed);
}

}  // namespace
}  // namespace lumo
