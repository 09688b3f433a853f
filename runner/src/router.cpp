/*
 * Dispatches each portal request. handle_request splits the URL into path and query and answers
 * any OPTIONS request with 200 straight away. For other methods it walks kRoutes from the top and
 * calls the first handler whose method bits include the request's method and whose path matches
 * exactly or by prefix; a request that no row takes goes to handle_not_found. A std::exception
 * thrown by a handler is logged by route and exception type only, and a request still unanswered
 * afterwards gets an empty 500.
 */
#include "router.h"

#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>

#include "files/delete_route.h"
#include "files/download.h"
#include "files/listing.h"
#include "files/status_route.h"
#include "files/upload.h"
#include "install/install_status.h"
#include "install/install_upload.h"
#include "install/store_install.h"
#include "portal/portal_page.h"
#include "share/share_routes.h"
#include "store/app_versions.h"
#include "store/store_list.h"
#include "web/page_reply.h"
#include "web/query_map.h"
#include "web/replies.h"

namespace lumo {

void handle_health(RouteInput& input) {
  (void)input.reply(text_reply(200, "OK"));
}

void handle_icon_probe(RouteInput& input) {
  (void)input.reply(empty_reply(204));
}

// Passes the request, with both the plain and the gzip form of the portal page, to page_reply.
void handle_portal_page(RouteInput& input) {
  (void)input.reply(
      page_reply(input.request, 200, served_portal_page(), served_portal_page_gzip()));
}

void handle_not_found(RouteInput& input) {
  (void)input.reply(not_found_reply());
}

namespace {

// Short aliases that keep each row of the table on one line.
constexpr unsigned kGet = kRouteGet;
constexpr unsigned kGetHead = kRouteGet | kRouteHead;
constexpr unsigned kPost = kRoutePost;
constexpr RouteMatch kExact = RouteMatch::Exact;

// Tried top to bottom.
constexpr Route kRoutes[] = {
    {kGet, "/health", kExact, handle_health},
    {kGet, "/api/v1/status", kExact, handle_status},
    {kGet, "/api/v1/installed", kExact, handle_installed},
    {kGet, "/api/v1/apps", kExact, handle_apps},
    {kGet, "/api/v1/install-status", kExact, handle_install_status},
    {kGet, "/api/v1/files", kExact, handle_files},
    {kGet, "/api/v1/download", kExact, handle_download},
    {kGetHead, "/share", kExact, handle_share_query},
    {kGetHead, "/share/", RouteMatch::Prefix, handle_share_path},
    {kGet, "/favicon.ico", kExact, handle_icon_probe},
    {kGet, "/apple-touch-icon.png", kExact, handle_icon_probe},
    {kGet, "/apple-touch-icon-precomposed.png", kExact, handle_icon_probe},
    {kGetHead, "/", kExact, handle_portal_page},
    {kGetHead, "/index.html", kExact, handle_portal_page},
    {kPost, "/api/v1/catalog-cache", kExact, handle_catalog_cache},
    {kPost, "/api/v1/install", kExact, handle_install},
    {kPost, "/api/v1/install-upload", kExact, handle_install_upload},
    {kPost, "/api/v1/upload", kExact, handle_upload},
    {kPost, "/api/v1/delete", kExact, handle_delete},
    {kPost, "/api/v1/extract", kExact, handle_extract},
    {kPost, "/api/v1/shares", kExact, handle_create_share},
};

// Turns a single method bit back into text for the log; bit 0, which an unknown method gets, is
// logged as "other".
std::string_view method_name(unsigned bit) {
  if (bit == kRouteGet) return "GET";
  if (bit == kRouteHead) return "HEAD";
  if (bit == kRoutePost) return "POST";
  return "other";
}

// Any other method gets 0, so `route.methods & bit` is 0 for every row. For example, "PUT /health"
// falls through to handle_not_found.
unsigned method_bit(std::string_view method) {
  if (method == "GET") return kRouteGet;
  if (method == "HEAD") return kRouteHead;
  if (method == "POST") return kRoutePost;
  return 0;
}

// With a prefix row "/share/", the path "/share/abc" matches but "/share" does not; that path has
// its own exact row.
bool path_matches(const Route& route, std::string_view path) {
  if (route.match == RouteMatch::Exact) return path == route.path;
  return path.starts_with(route.path);
}

// Names the route as the table spells it, never the request's own path, query or body: those can
// carry share tokens and file names.
void log_escaped_exception(std::string_view method, std::string_view route, const char* kind) {
  std::string line = "[Lumo-File Runner] Route ";
  line += method;
  line += ' ';
  line += route;
  line += " ended with an exception (";
  line += kind;
  line += ")\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::span<const Route> route_table() {
  return kRoutes;
}

void handle_request(http::Request& request, const RunnerContext& context) {
  auto [path, query_text] = split_url(request.url());
  QueryMap query = parse_query(query_text);
  RouteInput input{request, context, path, query, query_text};

  // The OPTIONS check runs before the table, so a preflight for any path, even one that has no
  // route, gets 200 and never reaches a handler.
  if (request.method() == "OPTIONS") {
    (void)input.reply(text_reply(200, "OK"));
    return;
  }

  // These are the defaults when no row matches: the not-found handler, logged as "(no route)".
  RouteHandler handler = handle_not_found;
  std::string_view route_path = "(no route)";
  unsigned bit = method_bit(request.method());
  // Rows are tried in table order and the first hit wins.
  for (const Route& route : kRoutes) {
    if ((route.methods & bit) != 0 && path_matches(route, path)) {
      handler = route.handler;
      route_path = route.path;
      break;
    }
  }
  // A library exception a handler let through must not end the worker thread. Its text is not
  // logged: a JSON parser's message quotes the body it read.
  try {
    handler(input);
  } catch (const std::exception& e) {
    log_escaped_exception(method_name(bit), route_path, typeid(e).name());
  }
  // A handler may have replied and then thrown, so the check keeps the reply to one. A handler
  // that returned without replying also gets this 500.
  if (!request.responded()) (void)input.reply(http::Response::empty(500));
}

}  // namespace lumo
