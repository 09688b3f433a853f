#include "subprocess.h"
#include "posix/errno_text.h"
#include "posix/start_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

extern char** environ;

namespace lumo {
namespace {

class Pipe {
 public:
  Pipe() = default;
  ~Pipe() { close_both(); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool open() { return pipe2(fds_, O_CLOEXEC) == 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void close_both() {
    close_write();
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Kills the child once the deadline has passed; true when it did.
bool kill_when_due(pid_t pid, Deadline& deadline) {
  if (!deadline || std::chrono::steady_clock::now() < *deadline) return false;
  ::kill(pid, SIGKILL);
  deadline.reset();
  return true;
}

// Milliseconds to wait in poll: until the deadline, or for ever (-1).
int poll_wait(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1'000'000));
}

// Reads both pipes until they close, so neither child stream can fill up and block the child.
// The child is killed when the deadline passes first.
void drain(Pipe* out, std::string* out_text, Pipe* err, std::string* err_text, std::size_t limit,
           pid_t pid, Deadline& deadline) {
  pollfd fds[2];
  std::string* sinks[2];
  int count = 0;
  if (out) {
    fds[count] = {out->read_end(), POLLIN, 0};
    sinks[count++] = out_text;
  }
  if (err) {
    fds[count] = {err->read_end(), POLLIN, 0};
    sinks[count++] = err_text;
  }
  char buf[16384];
  int open_count = count;
  while (open_count > 0) {
    int r = poll(fds, count, poll_wait(deadline));
    if (r == 0) {
      kill_when_due(pid, deadline);
      continue;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::size_t keep = static_cast<size_t>(n);
        if (limit > 0) keep = std::min(keep, limit - std::min(limit, sinks[i]->size()));
        sinks[i]->append(buf, keep);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file exec would run for `program`: the program itself when it holds a "/", else the first
// executable file of that name in PATH. Looked up here rather than left to posix_spawnp so that a
// missing program is an error also where a failed exec cannot be reported back to the parent
// (user-mode emulators run the child as a plain fork).
Result<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return make_error("no program given");
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return program;
    return make_error("cannot run " + program + ": not an executable file");
  }
  const char* path_env = std::getenv("PATH");
  std::string_view search = path_env != nullptr ? path_env : "/bin:/usr/bin";
  while (true) {
    const std::size_t colon = search.find(':');
    std::string_view dir = search.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate += '/';
    candidate += program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return make_error("cannot run " + program + ": not found in PATH");
}

std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Waits for a child to end; its wait status, or nothing (errno set) when it cannot be waited for.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// As reap, killing the child when it is still running at the deadline.
std::optional<int> reap_by(pid_t pid, Deadline& deadline) {
  while (deadline) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (!kill_when_due(pid, deadline)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return reap(pid);
}

}  // namespace

Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options) {
  if (argv.empty()) return make_error("no program given");
  auto program = resolve_program(argv[0]);
  if (!program.ok()) return program.error();
  std::vector<std::string> args = argv;
  auto cargs = c_argv(args);

  for (int attempt = 1;; ++attempt) {
    Pipe out_pipe, err_pipe;
    const bool capture_out = options.capture_stdout && options.stdout_fd < 0;
    if (capture_out && !out_pipe.open()) return errno_error(errno);
    if (options.capture_stderr && !err_pipe.open()) return errno_error(errno);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (options.stdout_fd >= 0)
      posix_spawn_file_actions_adddup2(actions.get(), options.stdout_fd, 1);
    else if (capture_out)
      posix_spawn_file_actions_adddup2(actions.get(), out_pipe.write_end(), 1);
    else if (options.discard_stdout)
      posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    if (options.capture_stderr)
      posix_spawn_file_actions_adddup2(actions.get(), err_pipe.write_end(), 2);
    else if (options.discard_stderr)
      posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    if (!options.working_dir.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
      posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir.c_str());
#else
      return make_error("working folder not supported");
#endif
    }

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program->c_str(), actions.get(), nullptr, cargs.data(), environ);
    if (rc != 0) return errno_error(rc);
    if (!reached_exec(pid)) {
      // A start that hung under an emulator (posix/start_check.h): nothing of the program has
      // run yet, so starting it again is safe.
      ::kill(pid, SIGKILL);
      reap(pid);
      if (attempt < kStartAttempts) continue;
      return make_error("cannot run " + argv[0] + ": it did not start");
    }

    out_pipe.close_write();
    err_pipe.close_write();
    ProcessResult result;
    Deadline deadline;
    if (options.time_limit.count() > 0)
      deadline = std::chrono::steady_clock::now() + options.time_limit;
    drain(capture_out ? &out_pipe : nullptr, &result.out,
          options.capture_stderr ? &err_pipe : nullptr, &result.err, options.capture_limit, pid,
          deadline);

    const auto status = reap_by(pid, deadline);
    if (!status) return errno_error(errno);
    if (WIFEXITED(*status)) {
      result.exit_code = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
      result.term_signal = WTERMSIG(*status);
    }
    return result;
  }
}

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return make_error("no program given");
  auto program = resolve_program(argv[0]);
  if (!program.ok()) return program.error();
  std::vector<std::string> args = argv;
  auto cargs = c_argv(args);
  // The intermediate child starts the program and exits at once; the program is then reparented
  // to init, which reaps it. An intermediate child that has not ended after a few seconds hung
  // before starting anything (posix/start_check.h) and is replaced.
  for (int attempt = 1;; ++attempt) {
    pid_t middle = fork();
    if (middle < 0) return errno_error(errno);
    if (middle == 0) {
      setsid();
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid;
      int rc = posix_spawn(&pid, program->c_str(), &actions, nullptr, cargs.data(), environ);
      _exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    pid_t ended = 0;
    within_start_deadline([&] {
      do {
        ended = waitpid(middle, &status, WNOHANG);
      } while (ended < 0 && errno == EINTR);
      return ended != 0;
    });
    if (ended < 0) return errno_error(errno);
    if (ended == 0) {
      ::kill(middle, SIGKILL);
      reap(middle);
      if (attempt < kStartAttempts) continue;
      return make_error("could not start " + argv[0]);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return make_error("could not start " + argv[0]);
    return Status::success();
  }
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

}  // namespace lumo
