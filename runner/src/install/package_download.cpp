/*
 * Downloads a catalog package to a temporary file, first with curl and then with wget, and keeps
 * it only when the tool exited with status 0 and left more than kMinPackageBytes bytes. curl
 * follows redirects itself but only over HTTPS; wget runs with redirects off, and
 * wget_redirect_target reads its server-response lines so that each hop is taken by hand. Every
 * tool runs through run_process under a time limit, and fix_network_config runs a shell line that
 * adds name servers and pins the catalog host.
 */
#include "install/package_download.h"

#include <chrono>
#include <system_error>

#include "device_paths.h"
#include "subprocess.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Of a tool's output only this much is kept (the server-response lines wget prints are far less).
constexpr std::size_t kMaxToolOutput = 64 * 1024;
// A download tool still running this long is killed: curl stops itself at 180 s, but wget only
// limits each wait, so a server that dribbles would hold the one install slot for ever.
constexpr std::chrono::seconds kToolTimeLimit{200};

bool big_enough(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  // A size error, such as a missing file, counts as too small, and exactly kMinPackageBytes bytes
  // is still too small.
  return !ec && size > kMinPackageBytes;
}

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// "https://host[:port]" of an https:// URL.
std::string_view url_origin(std::string_view url) {
  const std::size_t slash = url.find('/', 8);
  return url.substr(0, slash);
}

bool run_tool(const std::vector<std::string>& argv, std::string* err = nullptr) {
  ProcessOptions options;
  options.discard_stdout = true;
  // Standard error is captured only when the caller asks and discarded otherwise; err is left
  // untouched when the process could not be run.
  options.capture_stderr = err != nullptr;
  options.capture_limit = kMaxToolOutput;
  options.time_limit = kToolTimeLimit;
  options.discard_stderr = err == nullptr;
  const auto ran = run_process(argv, options);
  if (ran && err != nullptr) *err = ran->err;
  return ran && ran->success();
}

bool download_with_wget(std::string url, const fs::path& temp) {
  // hop runs from 0 to kMaxWgetRedirects, so wget runs at most six times: the first URL and five
  // redirects.
  for (int hop = 0; hop <= kMaxWgetRedirects; ++hop) {
    std::string response;
    // -S makes wget print the server's answers on standard error, which is where the redirect
    // target is read from.
    if (run_tool(wget_download_command(url, temp), &response)) return true;
    const auto next = wget_redirect_target(response, url);
    if (!next) return false;
    url = *next;
  }
  return false;
}

}  // namespace

std::string network_config_line(const CatalogServer& server, const fs::path& hosts,
                                const fs::path& resolv_conf) {
  const std::string resolv = shell_quote(resolv_conf.string());
  const std::string hosts_file = shell_quote(hosts.string());
  // grep -q keeps each check silent, and the trailing || true makes each step end in success, so
  // the line as a whole never fails.
  return "grep -q '8.8.8.8' " + resolv + " 2>/dev/null || (echo 'nameserver 8.8.8.8' >> " + resolv +
         " 2>/dev/null && echo 'nameserver 1.1.1.1' >> " + resolv +
         " 2>/dev/null) || true; grep -q " + shell_quote(server.host) + " " + hosts_file +
         " 2>/dev/null || echo " + shell_quote(server.pinned_address + " " + server.host) + " >> " +
         hosts_file + " 2>/dev/null || true";
}

void fix_network_config(const CatalogServer& server) {
  (void)run_tool(
      {"/bin/sh", "-c", network_config_line(server, etc_hosts_path(), resolv_conf_path())});
}

std::vector<std::string> curl_download_command(const std::optional<CatalogServer>& server,
                                               const std::string& url, const fs::path& temp) {
  // -q first: no .curlrc is read, so nothing outside this command changes tries, limits or
  // where the download goes.
  std::vector<std::string> argv = {"curl",   "-q",        "--proto", "=https", "--proto-redir",
                                   "=https", "--globoff", "--retry", "0"};
  // --resolve takes the server's resolve entry so the host is pinned without DNS; for a port other
  // than 443 a connect-to entry is added as well.
  if (server) argv.insert(argv.end(), {"--resolve", server->resolve_entry()});
  if (server && server->port != 443)
    argv.insert(argv.end(), {"--connect-to", server->connect_entry()});
  // -4 keeps to IPv4, -s silences curl, and -L follows redirects under the --proto-redir rule set
  // above.
  argv.insert(argv.end(), {"-4", "-s", "-L", "--connect-timeout", "10", "--max-time", "180", "-o",
                           temp.string(), url});
  return argv;
}

std::vector<std::string> wget_download_command(const std::string& url, const fs::path& temp) {
  // --max-redirect=0 stops wget at a 3xx so each target can be checked; --tries=1 and -T 15 bound
  // each attempt.
  return {"wget", "-q",          "-S", "--tries=1", "-T", "15", "--max-redirect=0",
          "-O",   temp.string(), url};
}

std::optional<std::string> wget_redirect_target(std::string_view server_response,
                                                std::string_view url) {
  bool redirect = false;
  std::optional<std::string> location;
  std::size_t start = 0;
  while (start < server_response.size()) {
    std::size_t end = server_response.find('\n', start);
    if (end == std::string_view::npos) end = server_response.size();
    const std::string_view line = trim_blanks(server_response.substr(start, end - start));
    start = end + 1;
    // Example: "HTTP/1.1 302 Found", "Location: /b.zip", then "HTTP/1.1 200 OK" ends with redirect
    // false and no location, since each status line resets both.
    if (line.starts_with("HTTP/")) {  // a new answer: only the last one counts
      const std::size_t space = line.find(' ');
      redirect = space != std::string_view::npos && line.substr(space + 1).starts_with('3');
      location.reset();
    } else if (lower_ascii(line.substr(0, 9)) == "location:") {
      location = std::string(trim_blanks(line.substr(9)));
    }
  }
  if (!redirect || !location || !url.starts_with("https://")) return std::nullopt;
  std::string target = *location;
  // A scheme-relative target gets "https:" and a path gets the origin of url; any other relative
  // form is left as it is and fails the check below.
  if (target.starts_with("//")) {
    target = "https:" + target;
  } else if (target.starts_with('/')) {
    target = std::string(url_origin(url)) + target;
  }
  if (lower_ascii(target.substr(0, 8)) != "https://") return std::nullopt;
  return target;
}

bool download_package(const std::optional<CatalogServer>& server, const std::string& url,
                      const fs::path& temp) {
  // A file left from an earlier try is removed first, so it cannot pass big_enough for this one.
  remove_quietly(temp);
  // A curl run that exits with status 0 but leaves too small a file still falls through to wget.
  if (run_tool(curl_download_command(server, url, temp)) && big_enough(temp)) return true;
  return download_with_wget(url, temp) && big_enough(temp);
}

}  // namespace lumo
