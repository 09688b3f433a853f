/*
 * Tests write_file_atomically in a temporary folder. Content of several kinds is written and
 * replaced, the replaced file's permission bits are kept, and failed writes leave the old file and
 * no stray name behind. names_in lists a folder's names, so each test can check that nothing
 * beside the target remains.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "atomic_file.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(WriteFileAtomically, CreatesAndReplacesContent) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  const std::string binary("a\0b\xFF\n", 5);
  for (const std::string& contents :
       {std::string("{\"language\":\"en\"}"), binary, std::string(), std::string(3 << 20, 'x')}) {
    ASSERT_TRUE(write_file_atomically(file, contents).ok());
    EXPECT_EQ(test::read_file(file), contents);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
  }
}

TEST(WriteFileAtomically, KeepsThePermissionsOfTheReplacedFile) {
  test::TempDir dir;
  const fs::path file = dir / "favorites.json";
  test::write_file(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomically(file, "new").ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomically, FailureLeavesOldContentAndNoTemporaryFile) {
  test::TempDir dir;
  const fs::path file = dir / "state.json";
  test::write_file(file, "old content");

  // The target is a folder: nothing may be replaced.
  fs::create_directory(dir / "folder");
  test::write_file(dir / "folder" / "keep", "kept");
  // Writing over a folder must fail and leave what is inside it untouched.
  EXPECT_FALSE(write_file_atomically(dir / "folder", "new").ok());
  EXPECT_EQ(test::read_file(dir / "folder" / "keep"), "kept");

  // The folder does not exist.
  EXPECT_FALSE(write_file_atomically(dir / "missing" / "state.json", "new").ok());

  // The card fills up halfway through the write (a file size limit stands in for a full card).
  {
    struct sigaction ignore {
    }, old_action{};
    // SIGXFSZ is ignored so that passing the limit fails the write instead of ending the process.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // A 4096-byte limit against 64 KiB of content makes the write stop partway.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status status = write_file_atomically(file, std::string(64 * 1024, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
    // The limit and the handler are restored before any assertion, so a failed check leaves
    // neither in place.
    EXPECT_FALSE(status.ok());
    if (!status.ok()) {
      // The error message has to name the file.
      EXPECT_NE(status.error().message.find("state.json"), std::string::npos);
    }
  }

  // The folder is read-only (root may write anyway, so only checked for other users).
  if (!test::file_modes_are_bypassed()) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_FALSE(write_file_atomically(file, "new").ok());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  }

  EXPECT_EQ(test::read_file(file), "old content");
  // After all four failures the folder holds exactly what it held before.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "state.json"}));
  EXPECT_EQ(names_in(dir / "folder"), std::set<std::string>{"keep"});
}

}  // namespace
}  // namespace lumo
