/*
 * Tests the small POSIX helpers against the real kernel. It covers how write_all retries and
 * reports errors, how errno values are worded, directory handles opened relative to one another,
 * detached threads with a chosen stack size, handing freed heap memory back, and free-space
 * queries. Pipes from make_pipe, drained on a second thread, put write_all through real blocking,
 * signals and closed readers. Signal actions changed by a test are put back from the saved
 * previous action.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "fs/free_space.h"
#include "posix/detached_thread.h"
#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "posix/freed_memory.h"
#include "posix/write_all.h"
#include "test_support.h"
#include "unique_fd.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both ends are owned, so they are closed even when an assertion returns early.
struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

PipeEnds make_pipe(int flags = 0) {
  int fds[2];
  // O_CLOEXEC is always added so no pipe end leaks into a started program, and callers add flags
  // such as O_NONBLOCK.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads until end of file or a real error, retrying on EINTR. The pause before each read keeps the
// pipe full for longer, so the writer blocks, and is interrupted, more often.
std::string drain(int fd, std::chrono::milliseconds pause_between_reads) {
  std::string got;
  char buffer[4096];
  for (;;) {
    std::this_thread::sleep_for(pause_between_reads);
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    // A read of 0 means every write end has closed, so the caller must close its write end or this
    // loop never returns.
    if (n == 0 || (n < 0 && errno != EINTR)) return got;
  }
}

void ignore_signal(int) {}

// Signals without SA_RESTART make a blocked write return early: -1/EINTR before any byte went out,
// or a short count after some did. Both must be carried on until every byte is written, in order.
TEST(WriteAll, CarriesOnAfterSignalsAndShortWrites) {
  struct sigaction action {};
  // The handler does nothing, and without SA_RESTART a blocked write is cut short instead of being
  // resumed by the kernel.
  action.sa_handler = ignore_signal;  // no SA_RESTART
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  PipeEnds pipe = make_pipe();
  // One MiB is far more than a pipe holds, so the write blocks many times. The varying byte
  // pattern makes any chunk that is lost, repeated or reordered change the bytes compared at the
  // end.
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);

  std::atomic<bool> done{false};
  // pthread_kill aims every signal at this thread, the one blocked inside write_all.
  const pthread_t writer = ::pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(200us);
    }
  });
  auto reader = std::async(std::launch::async, [&] { return drain(pipe.read.get(), 1ms); });

  const Status written = write_all(pipe.write.get(), data);
  done = true;
  interrupter.join();
  // Closing the write end lets drain see end of file; without it, reader.get() would wait forever.
  pipe.write.reset();
  EXPECT_TRUE(written.ok()) << written.error().message;
  // The comparison sits inside EXPECT_TRUE, so a failure does not print both one-MiB strings.
  EXPECT_TRUE(reader.get() == data);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(WriteAll, FailuresCarryTheSystemErrorNumber) {
  {  // a full card
    // Every write to /dev/full fails with ENOSPC.
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    const Status written = write_all(full.get(), std::string(10, 'x'));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, ENOSPC);
  }
  {  // a reader that went away
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    // SIGPIPE is ignored so that a write to a pipe with no reader returns EPIPE instead of ending
    // the test process.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    PipeEnds pipe = make_pipe();
    pipe.read.reset();
    const Status written = write_all(pipe.write.get(), "x");
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, EPIPE);
  }
  {  // a non-blocking descriptor that would block reports it instead of spinning
    PipeEnds pipe = make_pipe(O_NONBLOCK);
    // Four MiB is more than the pipe holds, and nothing reads it, so a write must sooner or later
    // return EAGAIN.
    const Status written = write_all(pipe.write.get(), std::string(4 << 20, 'x'));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, EAGAIN);
  }
}

TEST(ErrnoText, WordsKnownAndUnknownNumbers) {
  // The system's wording is followed by "(os error N)", and a number the system does not know
  // still gets a text.
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(errno_text(99999), "Unknown error 99999 (os error 99999)");
  // os_error joins the context and the wording with ": " and keeps the raw code. ENOTDIR counts as
  // not found, while EACCES does not.
  const Error error = os_error("open /x", EACCES);
  EXPECT_EQ(error.message, "open /x: Permission denied");
  EXPECT_EQ(error.code, EACCES);
  EXPECT_FALSE(error.not_found());
  EXPECT_TRUE(os_error("stat", ENOTDIR).not_found());
}

// Names are collected until next() comes back empty, and error() is then checked so that a failed
// read is not taken for the end of the listing.
std::set<std::string> names_of(DirHandle& dir) {
  std::set<std::string> names;
  while (auto entry = dir.next()) names.emplace(entry->name);
  EXPECT_EQ(dir.error(), 0);
  return names;
}

TEST(DirHandle, ListsEntriesWithoutDotsAndWalksByHandle) {
  test::TempDir root;
  fs::create_directories(root / "a/b");
  test::write_file(root / "a/file.txt", "x");
  test::write_file(root / "a/b/deep.txt", "y");

  Result<DirHandle> top = DirHandle::open(root.path());
  ASSERT_TRUE(top.ok()) << top.error().message;
  // The "." and ".." entries are not listed.
  EXPECT_EQ(names_of(*top), std::set<std::string>{"a"});

  Result<DirHandle> a = top->open_child("a");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(names_of(*a), (std::set<std::string>{"b", "file.txt"}));
  Result<struct stat> info = a->stat_entry("file.txt");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(S_ISREG(info->st_mode));

  // The handle stays valid when the folder is renamed: the walk keeps to the folder it opened.
  fs::rename(root / "a", root / "renamed");
  // The child is opened relative to the handle's descriptor and not by path, so the rename does
  // not affect it.
  Result<DirHandle> b = a->open_child("b");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(names_of(*b), std::set<std::string>{"deep.txt"});
  // A moved-to handle keeps a valid descriptor.
  DirHandle moved = std::move(*b);
  EXPECT_GE(moved.fd(), 0);
}

TEST(DirHandle, RefusesLinksAndReportsWhyOpeningFailed) {
  test::TempDir root;
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  test::write_file(root / "file", "x");
  Result<DirHandle> top = DirHandle::open(root.path());
  ASSERT_TRUE(top.ok());

  Result<DirHandle> through_link = top->open_child("link");
  ASSERT_FALSE(through_link.ok());
  // open_child will not go through a symbolic link, and the kernel reports either ELOOP or ENOTDIR
  // for this, so both are accepted.
  EXPECT_TRUE(through_link.error().code == ELOOP || through_link.error().code == ENOTDIR);
  // With true as its third argument, open_at does open the same link.
  EXPECT_TRUE(DirHandle::open_at(top->fd(), "link", true).ok());

  EXPECT_TRUE(top->open_child("missing").error().not_found());
  EXPECT_EQ(top->open_child("file").error().code, ENOTDIR);
  // A name with an embedded NUL cannot be passed as a C string, so it is refused with EINVAL.
  EXPECT_EQ(top->open_child(std::string("real\0x", 6)).error().code, EINVAL);
  EXPECT_TRUE(top->stat_entry("missing").error().not_found());
}

TEST(DetachedThread, RunsTheBodyWithTheChosenStack) {
  std::promise<std::size_t> stack;
  ASSERT_TRUE(start_detached(
                  [&] {
                    // The body asks for its own thread's stack size and reports 0 if the query
                    // fails, so a failed query shows up as a mismatch.
                    pthread_attr_t attr;
                    std::size_t size = 0;
                    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
                      ::pthread_attr_getstacksize(&attr, &size);
                      ::pthread_attr_destroy(&attr);
                    }
                    stack.set_value(size);
                  },
                  256 * 1024)
                  .ok());
  auto got = stack.get_future();
  // The wait is bounded, so a thread that never runs fails the test instead of hanging it.
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), 256u * 1024);
}

TEST(DetachedThread, AThreadThatCannotStartIsReportedAndItsBodyFreed) {
  bool ran = false;
  const Status started = start_detached([&] { ran = true; }, 1);  // below the smallest stack
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, EINVAL);
  EXPECT_FALSE(ran);
  // EXPECT_EXIT runs this in a child process, which must exit with code 101 and the message; the
  // parentheses are escaped because the text is a regular expression.
  EXPECT_EXIT(start_detached_or_exit([] {}, 1), testing::ExitedWithCode(101),
              "failed to spawn thread: Invalid argument \\(os error 22\\)");
}

// With the trim threshold as high as the runner sets it, freeing a big block leaves it with the
// heap; handing it back must shrink the heap. (The sanitizers bring their own allocator.)
TEST(FreedMemory, TheHeapShrinksOnceFreedMemoryIsHandedBack) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  // The mmap threshold is above the 16 MiB block, so malloc takes it from the heap and not from a
  // separate mapping. The trim threshold above it keeps free from returning the memory by itself.
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024), 1);
  ASSERT_EQ(::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024), 1);
  constexpr std::size_t kBlock = 16 * 1024 * 1024;
  void* block = std::malloc(kBlock);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kBlock);
  // The empty asm takes the block as input and clobbers memory, so the compiler cannot drop the
  // malloc, memset and free.
  asm volatile("" : : "r"(block) : "memory");  // the block is really used
  std::free(block);
  const std::size_t kept = ::mallinfo2().arena;
  hand_back_freed_memory();
  const std::size_t after = ::mallinfo2().arena;
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  EXPECT_GE(kept, kBlock);
  // The heap must shrink by more than half the block; for example, if kept is 17 MiB, after must
  // be under 9 MiB.
  EXPECT_LT(after, kept - kBlock / 2);
#else
  GTEST_SKIP() << "glibc's own allocator only";
#endif
}

TEST(FreeSpace, ReadsTheFileSystemOrSaysWhyNot) {
  test::TempDir dir;
  Result<SpaceInfo> space = query_space(dir.path());
  ASSERT_TRUE(space.ok());
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  // A missing path is reported as not found, and an empty path is also an error.
  EXPECT_TRUE(query_space(dir / "missing").error().not_found());
  EXPECT_FALSE(query_space("").ok());
}

}  // namespace
}  // namespace lumo
