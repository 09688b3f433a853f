// Helpers shared by every test program: temporary folders, environment overrides, and starting the
// real product programs (under qemu when the build is cross-compiled).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unique_fd.h"

namespace lumo::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void write_file(const std::filesystem::path& path, const std::string& contents);

// `depth` folders each named `name`, one inside the other, below `top` (made with openat/mkdirat,
// so the chain can be deeper than any path can name); with `leaf_file` a file holding "leaf" in
// the deepest one.
void make_folder_chain(const std::filesystem::path& top, const std::string& name, int depth,
                       const std::string& leaf_file = "");
// The folder at `path` opened for the *at() calls (not valid when it cannot be opened).
UniqueFd open_folder(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);

// The product programs' names for this build's processor ("64" on aarch64).
std::string native_program();
std::string runner_program();

// FNV-1a over the bytes of a frame, for comparing whole frames against known ones.
std::uint64_t pixel_checksum(const std::vector<std::uint32_t>& pixels);

// build/<preset>/bin/<name>
std::filesystem::path program_path(const std::string& name);
// The command that starts a product program: [qemu,] program, args...
std::vector<std::string> program_command(const std::string& name,
                                         const std::vector<std::string>& args = {});

// A port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

// A product program running in the background with its output collected in files. Killed (SIGKILL)
// on destruction if still running.
class ChildProcess {
 public:
  // `env` entries NAME=VALUE are added to (or replace in) the test's own environment.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::filesystem::path& working_dir = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the end; returns the exit status, 128+signal for a signal, or nullopt on time-out.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  void kill_now();
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until the standard output (or error) holds `needle`; false on time-out or early exit.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout,
                       bool in_stderr = false);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  TempDir logs_;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
int free_udp_port();
// Runs `attempt` with a free UDP port, then with fresh ones while it returns false (five tries in
// all): the code under test binds the port later, and another program may take it in between.
// False when no attempt succeeded.
bool with_free_udp_port(const std::function<bool(int port)>& attempt);
// Sends one datagram to 127.0.0.1:port; true when all of it went out.
bool send_datagram(int port, const std::string& bytes);

// Waits until a TCP connect to 127.0.0.1:port succeeds.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

struct CommandOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// True when this process may read, write and list regardless of file modes (root with
// CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH). scripts/test runs the suite without them, so the cases
// that need modes to bind run in CI too.
bool file_modes_are_bypassed();

// Runs a host tool (curl, unzip, ...) and collects its output.
CommandOutput run_command(const std::vector<std::string>& argv);

// Lowers this process's descriptor limit for the life of the object.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit old_{};
};

}  // namespace lumo::test
