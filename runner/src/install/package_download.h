// Fetching an app package from the catalog server onto the device: the network line that makes
// the server reachable, and the download tools, tried in turn.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/catalog_server.h"

namespace lumo {

// A package is taken only when the download left more than this many bytes.
inline constexpr std::uintmax_t kMinPackageBytes = 10000;
// Redirects wget is led through, each checked to stay on HTTPS.
inline constexpr int kMaxWgetRedirects = 5;

// The /bin/sh line that adds Google's and Cloudflare's name servers to `resolv_conf` unless
// 8.8.8.8 is named there, and pins the catalog host to its address in `hosts` unless the host is
// named there. Every value is quoted for the shell; each step is silent and never fails.
std::string network_config_line(const CatalogServer& server, const std::filesystem::path& hosts,
                                const std::filesystem::path& resolv_conf);

// Runs network_config_line on LUMO_ETC_HOSTS / LUMO_RESOLV_CONF (default /etc/hosts,
// /etc/resolv.conf) and waits for it; the outcome is ignored.
void fix_network_config(const CatalogServer& server);

// curl's command for one package URL: redirects followed on HTTPS only, the catalog host pinned
// when its settings are known, 10 s to connect and 180 s in all.
std::vector<std::string> curl_download_command(const std::optional<CatalogServer>& server,
                                               const std::string& url,
                                               const std::filesystem::path& temp);

// wget's command for one HTTPS URL, with redirects left to the caller (wget_redirect_target).
std::vector<std::string> wget_download_command(const std::string& url,
                                               const std::filesystem::path& temp);

// Where a wget run that stopped at a redirect was sent, from its server-response lines on
// standard error; nothing unless the last answer was a redirect to an https:// URL.
std::optional<std::string> wget_redirect_target(std::string_view server_response,
                                                std::string_view url);

// Downloads `url` to `temp` with curl, then with wget; true once a tool exited with status 0 and
// left more than kMinPackageBytes bytes. Nothing continues over plain HTTP.
bool download_package(const std::optional<CatalogServer>& server, const std::string& url,
                      const std::filesystem::path& temp);

}  // namespace lumo
