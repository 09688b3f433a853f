/*
 * Tests run_process, spawn_detached and shell_quote against real child processes, mostly /bin/sh
 * scripts whose behaviour is fixed by the script. It checks exit codes and end signals, byte-exact
 * capture of both streams, time and size limits, programs that cannot start, the working folder,
 * and starting programs while other threads come and go. capture_both is the usual option set, and
 * single tests switch a stream to discarded or uncaptured.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "subprocess.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both streams are captured, and all other options keep their defaults.
ProcessOptions capture_both() {
  ProcessOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  return options;
}

TEST(RunProcess, CapturesOutputAndExitStatus) {
  struct Case {
    const char* script;
    int exit_code;
    int term_signal;
    std::string out;
    std::string err;
  };
  // A case ended by a signal expects exit_code -1, and success() holds only for exit 0. The printf
  // case has an embedded NUL, so capture must be byte-exact rather than stop at a zero byte.
  const std::vector<Case> cases = {
      {"echo out; echo err >&2", 0, 0, "out\n", "err\n"},
      {"printf 'a\\000b'; exit 3", 3, 0, std::string("a\0b", 3), ""},
      {"echo partial; exit 255", 255, 0, "partial\n", ""},
      {"echo before; kill -TERM $$", -1, SIGTERM, "before\n", ""},
      {"kill -KILL $$", -1, SIGKILL, "", ""},
      {"cat", 0, 0, "", ""},  // standard input is /dev/null, so cat ends at once
  };
  for (const auto& c : cases) {
    auto result = run_process({"sh", "-c", c.script}, capture_both());
    ASSERT_TRUE(result.ok()) << c.script << ": " << result.error().message;
    EXPECT_EQ(result->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(result->term_signal, c.term_signal) << c.script;
    EXPECT_EQ(result->success(), c.exit_code == 0) << c.script;
    EXPECT_EQ(result->out, c.out) << c.script;
    EXPECT_EQ(result->err, c.err) << c.script;
  }
}

TEST(RunProcess, ArgumentsAreNotInterpretedByAShell) {
  // The arguments go to printf without a shell, so each is printed literally; the "%s|" format
  // repeats per argument, so "a b" becomes "a b|".
  const std::vector<std::string> args = {"printf", "%s|", "a b", "$HOME", "`id`", "*", "'\""};
  ProcessOptions options;
  options.capture_stdout = true;
  auto result = run_process(args, options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->out, "a b|$HOME|`id`|*|'\"|");
}

TEST(RunProcess, TimeLimitAndOutputCapBoundAProgram) {
  struct Case {
    const char* name;
    std::string script;
    bool capture;
    bool killed;
    std::size_t out_size;
  };
  // Each case runs with a 500 ms limit and a 1000-byte cap. exec makes sleep itself the child, and
  // the talking case shows that ongoing output does not stop the limit.
  const Case cases[] = {
      {"a silent program past its limit", "exec sleep 30", false, true, 0},
      {"a talking program past its limit", "while :; do echo x; sleep 0.05; done", true, true, 0},
      {"output beyond the cap is dropped", "head -c 100000 /dev/zero", true, false, 1000},
      {"a program within its limit", "echo done", true, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options = capture_both();
    options.capture_stdout = c.capture;
    // Cases that do not capture stdout discard it instead.
    options.discard_stdout = !c.capture;
    options.time_limit = 500ms;
    options.capture_limit = 1000;
    const auto start = std::chrono::steady_clock::now();
    auto result = run_process({"sh", "-c", c.script}, options);
    ASSERT_TRUE(result.ok()) << result.error().message;
    // The 20-second bound is loose: a kill at the 500 ms limit ends the run long before it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // A run that passes its time limit ends by SIGKILL.
    EXPECT_EQ(result->term_signal, c.killed ? SIGKILL : 0);
    if (!c.killed) {
      // head writes 100000 bytes and only the first 1000 are kept, yet head still ends on its own,
      // so the excess is read and dropped instead of leaving the program blocked.
      EXPECT_EQ(result->out.size(), c.out_size);
    }
    EXPECT_LE(result->out.size(), 1000u);
  }
}

TEST(RunProcess, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\necho hi\n");
  // An empty argv, a name not found, a missing path and a file without execute permission must
  // each be an error, not an exit code.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"lumo-no-such-program-here"},
      {(dir / "missing").string()},
      {(dir / "not-executable").string()},
  };
  for (const auto& argv : cases) {
    auto result = run_process(argv, capture_both());
    EXPECT_FALSE(result.ok()) << (argv.empty() ? "(no argv)" : argv[0]);
  }
}

TEST(RunProcess, RunsInTheGivenWorkingFolder) {
  test::TempDir dir;
  ProcessOptions options;
  options.capture_stdout = true;
  options.working_dir = dir.path().string();
  auto result = run_process({"pwd", "-P"}, options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  // pwd -P prints the physical path, so it is compared with the canonical form of the temporary
  // folder, which may lie under a symbolic link.
  EXPECT_EQ(result->out, fs::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotBlock) {
  // Far more than a pipe holds, written to both streams in turns: a reader that waits for one
  // stream to end before reading the other would deadlock here.
  constexpr std::size_t kSize = 1 << 20;
  // Sixteen rounds of 64 KiB on each stream make 1 MiB, kSize, per stream.
  auto result = run_process({"sh", "-c",
                             "i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero; "
                             "head -c 65536 /dev/zero >&2; i=$((i+1)); done"},
                            capture_both());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->out, std::string(kSize, '\0'));
  EXPECT_EQ(result->err, std::string(kSize, '\0'));
}

TEST(RunProcess, DiscardedOutputIsNotCaptured) {
  ProcessOptions options;
  options.discard_stdout = true;
  options.capture_stderr = true;
  auto result = run_process({"sh", "-c", "echo to-null; echo kept >&2"}, options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->out, "");
  EXPECT_EQ(result->err, "kept\n");
}

bool wait_for_file(const fs::path& path) {
  // Waits up to 600 × 100 ms = 60 s. A file is only accepted once it is non-empty, since it can
  // exist before its contents are written.
  for (int i = 0; i < 600; ++i) {  // up to a minute on a loaded machine
    if (fs::exists(path) && !test::read_file(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Programs are started while other threads of the process begin and end (the runner starts a
// thread per connection). Under the ARM builds' emulator a child forked at such a moment can hang
// before it reaches its program; every start here must still end with the program's own result.
TEST(RunProcess, StartsWhileOtherThreadsBeginAndEnd) {
  std::atomic<bool> done = false;
  // Threads are made and joined without pause for as long as the starts below run.
  std::thread churn([&] {
    while (!done) std::thread([] { std::this_thread::sleep_for(100us); }).join();
  });
  int started = 0;
  for (int i = 0; i < 150; ++i) {
    const auto ran = run_process({"sh", "-c", "exit 3"});
    // A start counts only when it returns the script's own exit code 3.
    started += ran.ok() && ran->exit_code == 3;
  }
  for (int i = 0; i < 20; ++i) started += spawn_detached({"true"}).ok();
  done = true;
  churn.join();
  // The expected count is 150 + 20 = 170.
  EXPECT_EQ(started, 170);
}

TEST(SpawnDetached, StartsTheProgramAndLeavesNoChildBehind) {
  test::TempDir dir;
  const fs::path pid_file = dir / "pid";
  const fs::path done_file = dir / "done";
  // With sh -c, $0 and $1 are the next two arguments. The pid goes to a .tmp file that is then
  // moved into place, so a reader never sees a partial number.
  ASSERT_TRUE(spawn_detached({"sh", "-c",
                              "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; sleep 1; "
                              "echo done > \"$1\"",
                              pid_file.string(), done_file.string()})
                  .ok());
  // The intermediate process has been reaped already, and the program is not our child.
  int status = 0;
  // -1 with ECHILD means this process has no children left, not even a finished one.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(wait_for_file(pid_file));
  const pid_t pid = std::stoi(test::read_file(pid_file));
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat_line;
  if (std::getline(stat_file, stat_line)) {  // still running: its parent is not this process
    // Command names in /proc stat may hold ')' or spaces, so the text after the last ')' is used.
    // "+ 2" skips ") ", and substr(2) skips the state letter and its space, leaving the parent pid
    // first.
    const auto fields = stat_line.substr(stat_line.rfind(')') + 2);
    const pid_t parent = std::stoi(fields.substr(2));
    EXPECT_NE(parent, ::getpid());
  }
  // Waiting for "done" lets the program finish writing before the temporary folder is removed.
  ASSERT_TRUE(wait_for_file(done_file));
}

TEST(SpawnDetached, ProgramThatCannotStartIsAnError) {
  EXPECT_FALSE(spawn_detached({}).ok());
  EXPECT_FALSE(spawn_detached({"lumo-no-such-program-here"}).ok());
}

TEST(ShellQuote, RoundTripsThroughTheShell) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "with space",
      "it's",
      "'",
      "''a''",
      "$HOME",
      "${PATH}",
      "`id`",
      "$(echo hi)",
      "a\"b\"",
      "back\\slash\\",
      "*",
      "-n",
      "tab\there",
      "new\nline",
      "semi;colon&&amp|pipe>redirect",
      "/mnt/SDCARD/Roms/My Game (USA) [!].gba",
      "\xC3\xA9\xF0\x9F\x8E\xAE",
  };
  for (const auto& text : texts) {
    // printf '%s' prints the quoted word unchanged only if the shell reads the quoting back as
    // exactly the original text.
    auto result =
        run_process({"/bin/sh", "-c", "printf '%s' " + shell_quote(text)}, capture_both());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->exit_code, 0) << shell_quote(text) << " signal " << result->term_signal;
    EXPECT_EQ(result->out, text) << shell_quote(text);
    EXPECT_EQ(result->err, "") << shell_quote(text);
  }
  // An embedded quote closes, escapes and reopens the quoting.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace lumo
