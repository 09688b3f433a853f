/*
 * Fetches the catalog with curl, falling back to the API address when the first fetch yields
 * nothing, then parses the JSON and picks the entry whose id is kAppId. From that entry it fills
 * an UpdateInfo, whose has_update comes from comparing the catalog's version numbers with
 * kAppVersion. take_http_status strips the status marker that curl appends, so only the body
 * reaches the JSON parser. The worker runs one check after a delay and sends only a successful
 * result.
 */
#include "ops/update_check.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "catalog_settings.h"
#include "subprocess.h"
#include "version.h"

namespace lumo {
namespace {

using json = nlohmann::json;

// User-facing texts for a catalog with no app list or no entry for this app; kUnknownVersion
// becomes latest_version when the entry has no version string.
constexpr std::string_view kNoPackage = "Không tìm thấy gói lumo-file trong catalog";
constexpr std::string_view kNoAppList = "Không tìm thấy danh sách ứng dụng trong catalog";
constexpr std::string_view kDefaultDescription = "Bản nâng cấp tối ưu cho TrimUI";
constexpr std::string_view kUnknownVersion = "1.2.1";

void log_updater_line(const std::string& line) {
  std::cerr << line << '\n' << std::flush;
}

// curl writes this line after the answer's body, with the last answer's HTTP status (000 for none).
constexpr std::string_view kStatusLine = "\nlumo-http-status:";

struct CatalogFetch {
  Result<ProcessResult> run;
  int http_status = 0;  // 0 when no answer came
};

// Takes curl's status line off the end of its output; gives the status, 0 when there is none.
int take_http_status(std::string& out) {
  const std::size_t at = out.rfind(kStatusLine);
  // Accepts only the marker followed by exactly three characters, all digits:
  // "...}\nlumo-http-status:200" gives 200 and cuts the output back to "...}", while a malformed
  // tail leaves the output untouched and gives 0.
  if (at == std::string::npos || out.size() - at != kStatusLine.size() + 3) return 0;
  int status = 0;
  for (std::size_t i = at + kStatusLine.size(); i < out.size(); ++i) {
    if (out[i] < '0' || out[i] > '9') return 0;
    status = status * 10 + (out[i] - '0');
  }
  out.resize(at);
  return status;
}

// One curl run for the catalog: HTTPS only (also after redirects), certificate checked.
CatalogFetch fetch(const std::string& url) {
  ProcessOptions options;
  options.capture_stdout = true;
  options.discard_stderr = true;
  CatalogFetch fetched{run_process(
      {"curl", "-4", "-sL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout",
       "6", "--max-time", "12", "-w", std::string(kStatusLine) + "%{http_code}", url},
      options)};
  // Only a run that started has output to trim; a failed start keeps http_status at 0.
  if (fetched.run) fetched.http_status = take_http_status(fetched.run->out);
  return fetched;
}

// Returns the value only when the key holds a string; a number or null under the key also gets the
// fallback.
std::string text_or(const json& entry, const char* key, std::string_view fallback) {
  const auto it = entry.find(key);
  if (it != entry.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

}  // namespace

std::vector<std::uint32_t> parse_version(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    bool fits = true;
    while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(part[digits] - '0');
      if (value > 0xFFFFFFFFull) {
        fits = false;
        value = 0x100000000ull;  // stays too large, whatever digits follow
      }
      ++digits;
    }
    // Example: "1.x.10" gives [1, 10], since "x" has no leading digit, and "2rc1" gives [2].
    if (digits > 0 && fits) numbers.push_back(static_cast<std::uint32_t>(value));
    if (dot == std::string_view::npos) return numbers;
    start = dot + 1;
  }
}

bool is_newer_version(const std::vector<std::uint32_t>& candidate,
                      const std::vector<std::uint32_t>& current) {
  for (std::size_t i = 0; i < candidate.size() && i < current.size(); ++i)
    if (candidate[i] != current[i]) return candidate[i] > current[i];
  // With an equal prefix the longer list wins: [1,2,1] beats [1,2], but [1,2] does not beat
  // [1,2,0], and equal lists give false.
  return candidate.size() > current.size();
}

Result<UpdateInfo> update_info_from_catalog(std::string_view text, std::string_view host,
                                            int http_status, bool english) {
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    // Our own words: the JSON reader's description means nothing to the owner of the device.
    std::string reason(english ? "bad answer from the server" : "máy chủ trả lời sai dạng");
    if (http_status > 0) reason += " (HTTP " + std::to_string(http_status) + ")";
    return make_error("Dữ liệu danh mục JSON không hợp lệ: " + reason);
  }
  if (!document.is_object() || !document.contains("apps") || !document["apps"].is_array())
    return make_error(std::string(kNoAppList));
  const json* entry = nullptr;
  // The first object whose id string equals kAppId is taken; later duplicates are ignored and
  // non-object entries skipped.
  for (const json& app : document["apps"]) {
    if (!app.is_object()) continue;
    const auto id = app.find("id");
    if (id != app.end() && id->is_string() && id->get<std::string>() == kAppId) {
      entry = &app;
      break;
    }
  }
  if (entry == nullptr) return make_error(std::string(kNoPackage));

  UpdateInfo info;
  info.current_version = std::string(kAppVersion);
  info.latest_version = text_or(*entry, "version", kUnknownVersion);
  // A missing or empty downloadUrl gives the host's default package path, one starting with "/" is
  // joined to the host, and anything else is used as written.
  const std::string url = text_or(*entry, "downloadUrl", "");
  if (url.empty())
    info.download_url = "https://" + std::string(host) + "/downloads/lumo-file.zip";
  else if (url.front() == '/')
    info.download_url = "https://" + std::string(host) + url;
  else
    info.download_url = url;
  // When "description" exists but is not a string, the default text is used; "tagline" is read
  // only when "description" is absent.
  const char* description_key = entry->contains("description") ? "description" : "tagline";
  info.description = text_or(*entry, description_key, kDefaultDescription);
  // Leading "v" characters are dropped, so "v1.3" compares as [1, 3]; a version of only "v"s
  // parses to no numbers and is never newer.
  const std::size_t first_digit = info.latest_version.find_first_not_of('v');
  const std::string_view bare = first_digit == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(info.latest_version).substr(first_digit);
  info.has_update = is_newer_version(parse_version(bare), parse_version(kAppVersion));
  return info;
}

Result<UpdateInfo> check_for_update(bool english) {
  auto host = catalog_host();
  if (!host) return host.error();
  const std::string catalog_url = "https://" + *host + "/catalog.json";
  const std::string api_url = "https://" + *host + "/api/v1/apps";
  log_updater_line("[Updater] Checking for updates at " + catalog_url);
  CatalogFetch fetched = fetch(catalog_url);
  const auto answered = [](const CatalogFetch& f) {
    return f.run && f.run->success() && !f.run->out.empty();
  };
  // The API address is tried when the catalog run failed to start, exited unsuccessfully or
  // printed nothing; that first failure is not reported.
  if (!answered(fetched)) {
    log_updater_line("[Updater] Primary catalog failed, querying API fallback: " + api_url);
    fetched = fetch(api_url);
    if (!fetched.run) return make_error("Lỗi kết nối mạng: " + fetched.run.error().message);
    if (!answered(fetched)) return make_error("Không nhận được dữ liệu từ " + *host);
  }
  auto info = update_info_from_catalog(fetched.run->out, *host, fetched.http_status, english);
  if (!info) return info;
  log_updater_line(
      "[Updater] Current: " + info->current_version + ", Latest: " + info->latest_version +
      ", HasUpdate: " + (info->has_update ? "true" : "false") + ", URL: " + info->download_url);
  return info;
}

// Failures are dropped silently: only a parsed UpdateInfo is sent, in the Vietnamese texts, and
// only when a sender exists.
void update_check_worker(ChannelPtr<UpdateInfo> sender) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto info = check_for_update(false);
  if (info && sender) sender->send(std::move(*info));
}

}  // namespace lumo
