// A local HTTPS stand-in for the catalog server (catalog_standin.py), with a test certificate
// authority made by openssl for each instance. The programs reach it through their settings
// only: LUMO_CATALOG_HOST names it, LUMO_CATALOG_PINNED_ADDRESS is its loopback address, and
// curl finds the test CA and the address through the .curlrc in CURL_HOME. Nothing touches the
// machine's /etc/hosts.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumo::test {

class CatalogStandIn {
 public:
  // Starts the server on a loopback address of its own (127.x.y.z), on port 443 when it may
  // take it, else on a free port that the .curlrc maps 443 to. Throws when it cannot start.
  CatalogStandIn();
  ~CatalogStandIn();
  CatalogStandIn(const CatalogStandIn&) = delete;
  CatalogStandIn& operator=(const CatalogStandIn&) = delete;

  const std::string& host() const { return host_; }        // the catalog_host setting
  const std::string& address() const { return address_; }  // the catalog_pinned_address setting
  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path curl_home() const { return dir_ / "curl"; }
  // The served files: catalog.json, apps.json, packages/<id>.zip, rules.json, requests.log.
  std::filesystem::path root() const { return dir_ / "root"; }

  // NAME=VALUE lines that point a program at this server (for ChildProcess).
  std::vector<std::string> env() const;
  // "https://<host><path>" and the plain-HTTP listener's "http://<address>:<port><path>".
  std::string https_url(const std::string& path) const;
  std::string http_url(const std::string& path) const;

  void set_catalog(const std::string& text);                          // /catalog.json
  void set_api_apps(const std::string& text);                         // /api/v1/apps
  void set_package(const std::string& id, const std::string& bytes);  // both package paths
  void remove_file(const std::filesystem::path& rel);                 // answered 404 then
  // How `path` is answered, as a JSON object (see catalog_standin.py): {"status":500},
  // {"redirect":"http://..."}, {"delay":2}, {"slow":3}, {"short":1000}, {"body":"x"}.
  void set_rule(const std::string& path, const std::string& rule_json);
  void clear_rules();
  // Requests seen so far, one "METHOD PATH SCHEME" per entry, oldest first.
  std::vector<std::string> requests() const;

 private:
  void write_rules();

  TempDir dir_;
  std::string host_ = "catalog.lumo.test";
  std::string address_;
  int https_port_ = 0;
  int http_port_ = 0;
  std::map<std::string, std::string> rules_;
  std::unique_ptr<ChildProcess> server_;
};

// Applies CatalogStandIn::env() to this test process for the life of the object, for code under
// test that runs in the test program itself.
class StandInEnvironment {
 public:
  explicit StandInEnvironment(const CatalogStandIn& server);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace lumo::test
