/*
 * Shared helpers for the test programs: scratch folders, environment overrides, file and folder
 * builders, free ports, and ChildProcess. ChildProcess forks a program with its output sent to
 * files and is polled rather than blocked on. A global gtest environment moves each test program
 * into a scratch folder before any test runs. It also points the catalog, program-stopping and
 * name-service settings at harmless values. Ports are drawn below the kernel's ephemeral range, so
 * they are not handed to another test's connection in the meantime.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fs/remove_tree.h"
#include "subprocess.h"
#include "unique_fd.h"

#ifndef LUMO_BIN_DIR
// An empty bin folder makes program_path return the bare name, which ChildProcess's execvpe then
// searches for on PATH.
#define LUMO_BIN_DIR ""
#endif
#ifndef LUMO_EMULATOR
// An empty emulator makes program_command run the programs directly.
#define LUMO_EMULATOR ""
#endif

extern char** environ;

namespace lumo::test {
namespace fs = std::filesystem;

namespace {

// Every test program runs in a scratch folder of its own, so whatever the code under test writes
// to its working folder (favorites.json on a card without an app folder, for one) never lands in
// the build tree or leaks from one test program into another.
class ScratchWorkingFolder : public ::testing::Environment {
 public:
  // These are set before any test starts, so every ChildProcess inherits them through environ
  // unless a test overrides them.
  void SetUp() override {
    // No test may reach a real catalog server: unless a test points the programs at a stand-in,
    // the catalog is a loopback address where nothing answers.
    setenv("LUMO_CATALOG_HOST", "127.0.0.1", 1);
    setenv("LUMO_CATALOG_PINNED_ADDRESS", "127.0.0.1", 1);
    // Nor may a self-update under test stop the real programs that other tests run meanwhile.
    setenv("LUMO_STOP_PROGRAMS", "lumo-test-none", 1);
    // Created only after the first settings, because the name-service paths set below live inside
    // it.
    folder_ = std::make_unique<TempDir>();
    // Nor may anything under test add lines to the machine's name service files.
    setenv("LUMO_ETC_HOSTS", (folder_->path() / "hosts").c_str(), 1);
    setenv("LUMO_RESOLV_CONF", (folder_->path() / "resolv.conf").c_str(), 1);
    // A failed chdir throws instead of leaving the tests in the starting folder.
    if (::chdir(folder_->path().c_str()) != 0) throw std::runtime_error("chdir failed");
  }
  void TearDown() override {
    // The process leaves the folder first, so its own working folder is never removed from under
    // it. If even that chdir fails, the folder is kept.
    if (::chdir("/") != 0) return;
    folder_.reset();
  }

 private:
  std::unique_ptr<TempDir> folder_;
};

// Registration runs during static initialization, before the tests run; gtest takes ownership of
// the new environment.
[[maybe_unused]] ::testing::Environment* const scratch_working_folder =
    ::testing::AddGlobalTestEnvironment(new ScratchWorkingFolder);

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/lumo-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
  // template.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so a test that removed permissions still cleans up.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Symlinked folders are skipped, since is_directory alone follows them, so permissions are
    // never changed on targets outside the scratch tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Errors land in ec rather than being thrown, since this runs in a destructor.
  fs::remove_all(path_, ec);
  // Chains of folders deeper than a path can name are left by the library's walk.
  if (ec) (void)remove_tree_at(AT_FDCWD, path_.native(), path_.native(), OnRemoveError::GoOn);
}

// The result is invalid when open fails; callers check valid().
UniqueFd open_folder(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Each level is made and opened relative to the previous level's descriptor, so the chain can grow
// deeper than a single path could name. For example, name "a", depth 3 and leaf "f" give
// top/a/a/a/f holding "leaf". Existing levels are reused because EEXIST is accepted.
void make_folder_chain(const fs::path& top, const std::string& name, int depth,
                       const std::string& leaf_file) {
  UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) throw std::runtime_error("cannot open " + top.string());
  for (int i = 0; i < depth; ++i) {
    if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdirat failed at level " + std::to_string(i));
    UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid()) throw std::runtime_error("openat failed at level " + std::to_string(i));
    // Moving next in closes the previous level's descriptor, so at most two are open at once.
    dir = std::move(next);
  }
  // An empty leaf_file leaves the deepest folder empty.
  if (leaf_file.empty()) return;
  UniqueFd file(
      ::openat(dir.get(), leaf_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid() || ::write(file.get(), "leaf", 4) != 4)
    throw std::runtime_error("cannot write the leaf file");
}

// A variable set to the empty string is remembered as "" and later restored as such, not unset.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// Restores the value seen at construction. Several ScopedEnvs for one name must therefore end in
// reverse order for the original value to return.
ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

void write_file(const fs::path& path, const std::string& contents) {
  // Missing parent folders are created; a name with no parent is written in the working folder.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#if defined(__aarch64__)
// On aarch64 the programs carry a "64" suffix, so native_program() returns lumo-file-native64
// there.
constexpr const char* kProgramSuffix = "64";
#else
constexpr const char* kProgramSuffix = "";
#endif

std::string native_program() {
  return std::string("lumo-file-native") + kProgramSuffix;
}
std::string runner_program() {
  return std::string("lumo-file-runner") + kProgramSuffix;
}

std::uint64_t pixel_checksum(const std::vector<std::uint32_t>& pixels) {
  // FNV-1a 64 runs over each pixel's four bytes, lowest byte first, so the result does not depend
  // on the host's byte order.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::uint32_t p : pixels) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (p >> shift) & 0xFF;
      hash *= 0x100000001b3ULL;
    }
  }
  return hash;
}

fs::path program_path(const std::string& name) {
  return fs::path(LUMO_BIN_DIR) / name;
}

std::vector<std::string> program_command(const std::string& name,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  // When an emulator is set, it becomes argv[0] and the program's path its first argument.
  if (std::string(LUMO_EMULATOR).size() > 0) argv.push_back(LUMO_EMULATOR);
  argv.push_back(program_path(name).string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

namespace {

// The lowest port the kernel hands out on its own (to clients' connections and to binds of port
// 0): ip_local_port_range's first number.
int ephemeral_ports_start() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  // 32768 is used when the range file cannot be read.
  if (!(range >> low)) return 32768;
  return low;
}

// This is only a probe: the socket closes on return, so the port was free at that moment and may
// be taken afterwards.
bool bindable(int type, int port) {
  const UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return fd.valid() && bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A port the kernel gave for port 0 can be handed out again at once as another test's client
// connection's own port, so a server started on it a moment later may find it taken. Ports below
// the kernel's own range are never given to connections; one is picked at random (tests run in
// parallel processes) and tried first.
int free_port(int type) {
  // Random picks are made only when at least 1000 ports lie in [10000, start). With a start of
  // 32768, candidates run from 10000 to 32767.
  constexpr int kLowest = 10000;
  const int end = ephemeral_ports_start();
  if (end - kLowest >= 1000) {
    // The generator is shared by every thread of the process, hence the lock around each draw.
    static std::mutex mutex;
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> port(kLowest, end - 1);
    for (int tries = 0; tries < 100; ++tries) {
      int candidate = 0;
      {
        std::lock_guard lock(mutex);
        candidate = port(pick);
      }
      if (bindable(type, candidate)) return candidate;
    }
  }
  // This path is reached after 100 taken picks, or when the range is too small. It takes the
  // kernel's choice for port 0, with the reuse risk described above, and returns -1 when even that
  // fails.
  const UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd.valid() && bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    return ntohs(addr.sin_port);
  return -1;
}

}  // namespace

int free_tcp_port() {
  return free_port(SOCK_STREAM);
}
int free_udp_port() {
  return free_port(SOCK_DGRAM);
}

// A port found free can still be taken before attempt binds it. Up to five fresh ports are
// therefore tried, and attempt returns false to ask for another.
bool with_free_udp_port(const std::function<bool(int port)>& attempt) {
  for (int tries = 0; tries < 5; ++tries) {
    const int port = free_udp_port();
    if (port > 0 && attempt(port)) return true;
  }
  return false;
}

bool send_datagram(int port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const ssize_t sent =
      sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
  // True only when the whole datagram went out.
  return sent == static_cast<ssize_t>(bytes.size());
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const fs::path& working_dir) {
  out_path_ = logs_ / "stdout";
  err_path_ = logs_ / "stderr";
  // The current environment is copied into a map, and env entries overwrite it by name, so a
  // test's value wins. An entry without '=' sets its variable to an empty string. The map also
  // sorts the final list by name.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& kv : env) {
    auto eq = kv.find('=');
    vars[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // All strings and pointer arrays are built before fork, so the child only makes system calls
  // before exec.
  std::vector<std::string> args = argv;
  std::vector<char*> argvp;
  for (auto& s : args) argvp.push_back(s.data());
  argvp.push_back(nullptr);
  std::string out = out_path_.string(), err = err_path_.string(), wd = working_dir.string();

  pid_ = fork();
  if (pid_ == 0) {
    // A process group of its own lets the kills in kill_now and the destructor reach the program's
    // children too.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // 126 and 127 report a failed chdir or exec through the exit status, since the child cannot
    // throw to the test.
    if (!wd.empty() && chdir(wd.c_str()) != 0) _exit(126);
    execvpe(argvp[0], argvp.data(), envp.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // Both kills are sent because the child may not have called setpgid yet, in which case no group
  // -pid_ exists. waitpid then reaps it so no zombie remains. This is skipped when status_ shows
  // the child was already reaped.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
}

bool ChildProcess::running() {
  if (status_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A death by signal maps to 128+signal, so SIGKILL gives 137. The cached status_ also keeps
    // later calls from calling waitpid on a reaped pid.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms; status_ is set once running() has reaped the child.
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::kill_now() {
  if (running()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Allows up to ten seconds to reap; the result is not checked.
    wait_for_exit(std::chrono::seconds(10));
  }
}

std::string ChildProcess::stdout_text() const {
  return read_file(out_path_);
}
std::string ChildProcess::stderr_text() const {
  return read_file(err_path_);
}

bool ChildProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout,
                                   bool in_stderr) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string text = in_stderr ? stderr_text() : stdout_text();
    if (text.find(needle) != std::string::npos) return true;
    // Reads once more after the process ends or time runs out, since the last output may have
    // arrived between the read above and this check.
    if (!running() || std::chrono::steady_clock::now() > deadline) {
      text = in_stderr ? stderr_text() : stdout_text();
      return text.find(needle) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A fresh socket is made for each try, since a socket whose connect failed is not reused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

CommandOutput run_command(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  auto result = run_process(argv, options);
  // A program that could not be started is reported as exit code -1, with the error message in
  // place of its stderr.
  if (!result) return CommandOutput{-1, "", result.error().message};
  return CommandOutput{result->exit_code, result->out, result->err};
}

bool file_modes_are_bypassed() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    // CapEff is hex, and bits 1 and 2 are CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH. Either one
    // lets the process ignore file modes, so tests that expect permission errors can tell that
    // those errors will not occur.
    const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
    constexpr unsigned long long kDacOverride = 1ull << 1, kDacReadSearch = 1ull << 2;
    return (caps & (kDacOverride | kDacReadSearch)) != 0;
  }
  // Without a CapEff line, only root is taken to bypass file modes.
  return ::geteuid() == 0;
}

}  // namespace lumo::test
