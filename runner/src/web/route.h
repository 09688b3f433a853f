// What a route handler receives, and how it answers.
#pragma once

#include <string_view>

#include "http/server.h"
#include "web/query_map.h"
#include "web/replies.h"
#include "web/runner_context.h"

namespace lumo {

struct RouteInput {
  http::Request& request;
  const RunnerContext& context;
  std::string_view path;        // the URL path exactly as sent (not decoded)
  const QueryMap& query;        // the decoded query
  std::string_view query_text;  // the query as sent (not decoded), for query_value_bytes

  // The one way out for every answer: adds the CORS headers and sends it. Only the first call sends
  // anything. A failure (the client went away) is returned for handlers that clean up after
  // sending.
  Status reply(http::Response response) {
    add_cors_headers(response);
    return request.respond(std::move(response));
  }
};

// Every handler answers through `input.reply`; one that returns without an answer gets 500.
using RouteHandler = void (*)(RouteInput& input);

}  // namespace lumo
