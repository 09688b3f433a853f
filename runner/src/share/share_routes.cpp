/*
 * Route handlers for share links. The query route takes its text from "path" or "token", the path
 * route from the URL after "/share/", and both call handle_share. handle_share resolves the text
 * with find_share_target and answers with a 404 page, a download when a download or dl flag is
 * present, or the share page. handle_create_share reads a small JSON body, checks its path against
 * the storage root, registers a token with create_share, and replies with the token and a
 * "/share/<token>" URL built from the runner's address and port.
 */
#include "share_routes.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "share_download.h"
#include "share_lookup.h"
#include "share_page.h"
#include "share_tokens.h"
#include "url_codec.h"
#include "utf8_text.h"
#include "web/json_text.h"
#include "web/page_reply.h"
#include "web/query_map.h"
#include "web/replies.h"
#include "web/request_body.h"
#include "web/request_path.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSharePathPrefix = "/share/";
// A token request is a few bytes of JSON; a body beyond this is refused, not held in memory.
constexpr std::size_t kMaxShareRequestBody = 64 * 1024;

// Only the key's presence counts, so "download=0" still downloads.
bool has_download_flag(const QueryMap& query) {
  return query.contains("download") || query.contains("dl");
}

}  // namespace

// `text` is what the lookup searches for; `shown` is only what the not-found page displays.
void handle_share(RouteInput& input, std::string_view shown, std::string_view text, bool download) {
  const fs::path& root = input.context.storage_root;
  const auto target = find_share_target(root, *input.context.share_registry, text);
  if (!target) {
    (void)input.reply(
        page_reply(input.request, 404,
                   share_not_found_html(shown, input.context.local_ip, input.context.port)));
    return;
  }
  struct stat st {};
  // If stat fails, the item is treated as a file of size 0.
  const bool stat_ok = ::stat(target->c_str(), &st) == 0;
  ShareItem item;
  item.is_dir = stat_ok && S_ISDIR(st.st_mode);
  item.size = stat_ok && !item.is_dir ? static_cast<std::uint64_t>(st.st_size) : 0;
  item.name = share_item_name(*target);
  // The target comes from normal_absolute, so it is compared with the root normalized the same
  // way. The root itself gives ".", which becomes "".
  const fs::path rel = target->lexically_relative(normal_absolute(root));
  item.rel = rel == "." ? std::string() : lossy_utf8(rel.native());

  if (download) {
    if (item.is_dir) {
      send_shared_folder(input, *target, item.name);
    } else {
      send_shared_file(input, *target, item.name);
    }
    return;
  }
  ShareFolderSummary folder;
  // The folder is summarized only for the page; a download never lists it.
  if (item.is_dir) folder = summarize_share_folder(*target);
  (void)input.reply(page_reply(input.request, 200,
                               share_page_html(item, item.is_dir ? &folder : nullptr,
                                               input.context.local_ip, input.context.port)));
}

// The lookup takes the bytes exactly as sent, so a NUL or a byte that is not UTF-8 finds nothing
// instead of naming a repaired or shortened path; the page shows the decoded text.
void handle_share_query(RouteInput& input) {
  // "path" is checked before "token", and the first key present wins even when its value is empty.
  // The raw bytes are looked up, and the decoded value is only displayed.
  for (const char* key : {"path", "token"}) {
    if (auto bytes = query_value_bytes(input.query_text, key)) {
      const auto decoded = input.query.find(key);
      handle_share(input, decoded != input.query.end() ? decoded->second : std::string(), *bytes,
                   has_download_flag(input.query));
      return;
    }
  }
  // Without either key the text is empty, which finds nothing and gives the not-found page.
  handle_share(input, "", "", has_download_flag(input.query));
}

void handle_share_path(RouteInput& input) {
  std::string_view rest = input.path;
  // For "/share/abc%20d", rest is "abc%20d". That raw text is what the page shows, and "abc d" is
  // what the lookup searches for.
  rest.remove_prefix(std::min(rest.size(), kSharePathPrefix.size()));
  handle_share(input, rest, percent_decode(rest), has_download_flag(input.query));
}

void handle_create_share(RouteInput& input) {
  const auto invalid = [&input] {
    (void)input.reply(text_reply(400, R"({"error":"Invalid request"})"));
  };
  const auto body = read_whole_body(input.request, kMaxShareRequestBody, CutBody::AsRead);
  if (!body) return invalid();
  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  const json request = json::parse(*body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return invalid();
  const auto path = request.find("path");
  if (path == request.end() || !path->is_string()) return invalid();
  // The same path check as the file routes; a path it refuses gets the same 400 as malformed
  // input.
  const auto resolved = check_request_path(input.context.storage_root,
                                           path->get_ref<const std::string&>(), PathUse::Read);
  if (!resolved) return invalid();

  const ShareEntry entry =
      create_share(*input.context.share_registry, resolved->full.path(), unix_millis_now());
  json reply = json::object();
  reply["is_dir"] = entry.is_dir;
  reply["name"] = entry.name;
  reply["token"] = entry.token;
  // The link uses the runner's own address and port, not the request's Host header.
  reply["url"] = "http://" + input.context.local_ip + ":" + std::to_string(input.context.port) +
                 "/share/" + entry.token;
  (void)input.reply(json_response(json_text(reply)));
}

}  // namespace lumo
