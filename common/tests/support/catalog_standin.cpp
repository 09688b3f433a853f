/*
 * Runs a local HTTPS server for tests. The constructor makes a short-lived test CA and a server
 * certificate with openssl, starts a Python script on a loopback address of its own, and waits for
 * it to report its ports. It then writes a .curlrc that points curl at that address and CA. What
 * is served, and the per-path rules that change answers, are files under root() that the setters
 * replace whole, and requests() reads the request log back. env() and StandInEnvironment pass the
 * same settings to programs under test as environment variables.
 */
#include "catalog_standin.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef LUMO_TEST_SUPPORT_DIR
// When the build defines no folder, the script path is left relative.
#define LUMO_TEST_SUPPORT_DIR ""
#endif

namespace lumo::test {
namespace fs = std::filesystem;

namespace {

// A loopback address of this instance's own, so parallel tests each have their port 443. The
// 127.0.x.x range is left alone (127.0.0.1 and 127.0.1.1 are in common use).
std::string unique_loopback_address() {
  // The counter is shared by every instance in the process and is atomic, so instances built on
  // parallel threads still get different n.
  static std::atomic<unsigned> counter{0};
  const unsigned n = static_cast<unsigned>(::getpid()) * 37u + counter++ * 7919u;
  std::ostringstream out;
  // For example, with pid 1000 and counter 0, n is 37000, which gives 127.1.148.2. The second part
  // is 1 to 250, never 0.
  out << "127." << 1 + n % 250 << '.' << (n / 250) % 256 << '.' << 2 + (n / 64000) % 250;
  return out.str();
}

void run_or_throw(const std::vector<std::string>& argv) {
  const CommandOutput r = run_command(argv);
  // openssl's error text goes into the exception, so a failed constructor says why.
  if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

// A test CA and a server certificate for `host` and `address`, signed by it.
void make_certificates(const fs::path& dir, const std::string& host, const std::string& address) {
  // P-256 keys with -nodes are stored without a passphrase, so the server can load its key
  // unattended.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  std::vector<std::string> ca = {"openssl", "req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  // The critical CA:TRUE and keyCertSign extensions let curl accept this certificate as an issuer,
  // and it is valid for two days.
  for (const char* arg :
       {"-days", "2", "-subj", "/CN=Lumo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
    ca.emplace_back(arg);
  ca.insert(ca.end(), {"-keyout", (dir / "ca.key").string(), "-out", (dir / "ca.pem").string()});
  run_or_throw(ca);

  std::vector<std::string> csr = {"openssl", "req"};
  csr.insert(csr.end(), ec.begin(), ec.end());
  csr.insert(csr.end(), {"-subj", "/CN=" + host, "-keyout", (dir / "server.key").string(), "-out",
                         (dir / "server.csr").string()});
  run_or_throw(csr);

  // The certificate names both the host and the IP address, so it matches whichever one curl is
  // given.
  write_file(dir / "server.ext", "subjectAltName=DNS:" + host + ",IP:" + address +
                                     "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
  // -CAcreateserial makes the serial-number file that signing needs the first time.
  run_or_throw({"openssl", "x509", "-req", "-days", "2", "-in", (dir / "server.csr").string(),
                "-CA", (dir / "ca.pem").string(), "-CAkey", (dir / "ca.key").string(),
                "-CAcreateserial", "-extfile", (dir / "server.ext").string(), "-out",
                (dir / "server.pem").string()});
}

// Each double quote or backslash gets a backslash before it, and the whole is wrapped in double
// quotes; .curlrc and rules.json both take strings in this form.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Replaces a served file whole, so the server never reads half of it.
void replace_file(const fs::path& path, const std::string& contents) {
  const fs::path tmp = path.string() + ".part";
  write_file(tmp, contents);
  // A rename within one folder swaps the file in one step.
  fs::rename(tmp, path);
}

}  // namespace

CatalogStandIn::CatalogStandIn() : address_(unique_loopback_address()) {
  // These folders must exist before certificates, content or .curlrc are written.
  fs::create_directories(root() / "packages");
  fs::create_directories(curl_home());
  make_certificates(dir_.path(), host_, address_);

  const fs::path script = fs::path(LUMO_TEST_SUPPORT_DIR) / "catalog_standin.py";
  const fs::path ready = dir_ / "ready.json";
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/python3", script.string(), "--root", root().string(), "--address", address_,
      "--https-port", "443", "--cert", (dir_ / "server.pem").string(), "--key",
      (dir_ / "server.key").string(), "--ready", ready.string()});
  // The wait gives up at the deadline, or sooner if the server process has ended, and reports the
  // server's stderr.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(ready)) {
    if (!server_->running() || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("catalog stand-in did not start: " + server_->stderr_text());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string ports = read_file(ready);  // {"https_port": n, "http_port": m}
  // The number after the colon that follows the key is read, and stoi skips spaces and stops at
  // ',' or '}'. A missing key gives 0.
  const auto number_after = [&](const std::string& key) {
    const auto at = ports.find(key);
    return at == std::string::npos ? 0 : std::stoi(ports.substr(ports.find(':', at) + 1));
  };
  https_port_ = number_after("\"https_port\"");
  http_port_ = number_after("\"http_port\"");

  // cacert makes curl trust the test CA, and resolve maps host:443 to this instance's address.
  // connect-to is added only when the server bound another port; for example, with 8443, host:443
  // goes to address:8443.
  std::string curlrc = "cacert = " + json_string(ca_file().string()) + "\n" +
                       "resolve = " + json_string(host_ + ":443:" + address_) + "\n";
  if (https_port_ != 443)
    curlrc += "connect-to = " +
              json_string(host_ + ":443:" + address_ + ":" + std::to_string(https_port_)) + "\n";
  write_file(curl_home() / ".curlrc", curlrc);
}

CatalogStandIn::~CatalogStandIn() = default;

std::vector<std::string> CatalogStandIn::env() const {
  // Programs that run curl with -q read no .curlrc: the authority comes from CURL_CA_BUNDLE and
  // the port from LUMO_CATALOG_PORT.
  std::vector<std::string> env = {
      "CURL_HOME=" + curl_home().string(), "CURL_CA_BUNDLE=" + ca_file().string(),
      "LUMO_CATALOG_HOST=" + host_, "LUMO_CATALOG_PINNED_ADDRESS=" + address_};
  // Programs get a port variable under the same rule, only when the port is not 443.
  if (https_port_ != 443) env.push_back("LUMO_CATALOG_PORT=" + std::to_string(https_port_));
  return env;
}

std::string CatalogStandIn::https_url(const std::string& path) const {
  // The URL has no port, so it means 443, and the .curlrc resolve and connect-to lines take it to
  // the server.
  return "https://" + host_ + path;
}
std::string CatalogStandIn::http_url(const std::string& path) const {
  // Plain HTTP goes straight to the address and port, with no name involved.
  return "http://" + address_ + ":" + std::to_string(http_port_) + path;
}

void CatalogStandIn::set_catalog(const std::string& text) {
  replace_file(root() / "catalog.json", text);
}
void CatalogStandIn::set_api_apps(const std::string& text) {
  replace_file(root() / "apps.json", text);
}
void CatalogStandIn::set_package(const std::string& id, const std::string& bytes) {
  replace_file(root() / "packages" / (id + ".zip"), bytes);
}
void CatalogStandIn::remove_file(const fs::path& rel) {
  fs::remove(root() / rel);
}

void CatalogStandIn::set_rule(const std::string& path, const std::string& rule_json) {
  // A new rule replaces any earlier one for the same path, and the whole rules file is rewritten.
  rules_[path] = rule_json;
  write_rules();
}
void CatalogStandIn::clear_rules() {
  rules_.clear();
  write_rules();
}

void CatalogStandIn::write_rules() {
  std::string text = "{";
  for (const auto& [path, rule] : rules_) {
    // A size over 1 means an entry already follows the '{', so a comma goes before it. The rule
    // text is put in as given.
    if (text.size() > 1) text += ",";
    text += json_string(path) + ":" + rule;
  }
  replace_file(root() / "rules.json", text + "}");
}

std::vector<std::string> CatalogStandIn::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(root() / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

StandInEnvironment::StandInEnvironment(const CatalogStandIn& server) {
  for (const std::string& kv : server.env()) {
    // The split is at the first '=', so a value may itself contain '='. The guards in vars_ last
    // as long as this object.
    const auto eq = kv.find('=');
    vars_.push_back(std::make_unique<ScopedEnv>(kv.substr(0, eq), kv.substr(eq + 1)));
  }
}

}  // namespace lumo::test
