// The real runner program for the runner's tests: started over a storage root on a free loopback
// port (another port when a parallel test took that one first), and requests sent with curl.
#pragma once

#include <atomic>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumo::test {

// The environment seams keep the runner away from the machine's real device paths.
inline std::vector<std::string> runner_env(const std::filesystem::path& scratch) {
  return {"LUMO_SDCARD_ROOT=" + (scratch / "no-card").string(),
          "LUMO_HOTSPOT_MARKER=" + (scratch / "no-hotspot").string(),
          "LUMO_TMP_DIR=" + scratch.string(), "LUMO_ETC_HOSTS=" + (scratch / "hosts").string(),
          "LUMO_RESOLV_CONF=" + (scratch / "resolv.conf").string()};
}

class RunnerProcess {
 public:
  // One start on `port`, not waited for. `env` is added to the seams of runner_env; `wrapper` is
  // put in front of the command (a shell with limits, setpriv).
  RunnerProcess(const std::filesystem::path& scratch, const std::filesystem::path& root, int port,
                const std::vector<std::string>& env = {},
                const std::vector<std::string>& wrapper = {})
      : port_(port),
        child_(
            wrapped(wrapper, program_command(runner_program(), {"-p", std::to_string(port),
                                                                "--storage-root", root.string()})),
            with_seams(scratch, env)) {}

  // Started and answering; a start that ended on a taken port is retried on another one. Null
  // when no attempt came up.
  static std::unique_ptr<RunnerProcess> start(const std::filesystem::path& scratch,
                                              const std::filesystem::path& root,
                                              const std::vector<std::string>& env = {},
                                              const std::vector<std::string>& wrapper = {}) {
    std::unique_ptr<RunnerProcess> runner;
    for (int attempt = 0; attempt < 5; ++attempt) {
      runner = std::make_unique<RunnerProcess>(scratch, root, free_tcp_port(), env, wrapper);
      if (runner->wait_ready() && runner->child().running()) return runner;
    }
    return runner;
  }

  bool wait_ready() {
    using namespace std::chrono_literals;
    return child_.wait_for_output("[Lumo-File Runner] Local network URL: ", 120s) &&
           wait_for_port(port_, 120s);
  }

  ChildProcess& child() { return child_; }
  int port() const { return port_; }
  std::string url(const std::string& path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
  }

 private:
  static std::vector<std::string> wrapped(std::vector<std::string> wrapper,
                                          const std::vector<std::string>& command) {
    wrapper.insert(wrapper.end(), command.begin(), command.end());
    return wrapper;
  }

  static std::vector<std::string> with_seams(const std::filesystem::path& scratch,
                                             const std::vector<std::string>& env) {
    std::vector<std::string> all = runner_env(scratch);
    all.insert(all.end(), env.begin(), env.end());
    return all;
  }

  int port_;
  ChildProcess child_;
};

struct CurlReply {
  int status = 0;
  std::string headers;  // the raw header block
  std::string body;
  std::filesystem::path body_file;
};

// curl with `options` on `url`; the answer's head and body are kept in `dir` (made here).
inline CurlReply curl_into(const std::filesystem::path& dir,
                           const std::vector<std::string>& options, const std::string& url) {
  std::filesystem::create_directories(dir);
  CurlReply r;
  r.body_file = dir / "body";
  std::vector<std::string> argv = {"curl", "-sS"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-D", (dir / "headers").string(), "-o", r.body_file.string(), "-w",
                           "%{http_code}", url});
  const auto out = run_command(argv);
  r.status = std::atoi(out.out.c_str());
  r.headers = std::filesystem::exists(dir / "headers") ? read_file(dir / "headers") : "";
  r.body = std::filesystem::exists(r.body_file) ? read_file(r.body_file) : "";
  return r;
}

// One request with curl (the URL sent as written); head and body kept in a fresh folder below
// `scratch`.
inline CurlReply curl_request(const std::string& method, const std::string& url,
                              const std::filesystem::path& scratch) {
  // Its own prefix and an atomic count: callers number their own reply folders in the same scratch
  // folder, from several threads at once.
  static std::atomic<int> request_no{0};
  return curl_into(scratch / ("request" + std::to_string(++request_no)),
                   {"--path-as-is", "-X", method}, url);
}

// A request whose body is `body`, sent as is (--data-binary from a file).
inline CurlReply curl_send_body(const std::string& method, const std::string& url,
                                const std::string& body, const std::filesystem::path& scratch) {
  static std::atomic<int> request_no{0};
  const std::filesystem::path dir = scratch / ("sent" + std::to_string(++request_no));
  std::filesystem::create_directories(dir);
  write_file(dir / "request", body);
  return curl_into(dir, {"-X", method, "--data-binary", "@" + (dir / "request").string()}, url);
}

}  // namespace lumo::test
