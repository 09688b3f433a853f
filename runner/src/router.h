// The portal's request router: path and query splitting, CORS preflights, the route table and the
// fixed answers (health probe, icon probes, portal page, not found).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "http/server.h"
#include "web/route.h"
#include "web/runner_context.h"

namespace lumo {

enum RouteMethod : unsigned { kRouteGet = 1u << 0, kRouteHead = 1u << 1, kRoutePost = 1u << 2 };

enum class RouteMatch { Exact, Prefix };

struct Route {
  unsigned methods;  // RouteMethod bits
  std::string_view path;
  RouteMatch match;
  RouteHandler handler;
};

// The table in the order it is tried (OPTIONS is answered before it, for every path).
std::span<const Route> route_table();

// Answers the request exactly once.
void handle_request(http::Request& request, const RunnerContext& context);

// Fixed answers.
void handle_health(RouteInput& input);
void handle_icon_probe(RouteInput& input);
void handle_portal_page(RouteInput& input);
// The answer for a request that no route takes.
void handle_not_found(RouteInput& input);

}  // namespace lumo
