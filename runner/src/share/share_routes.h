// The share routes: share links (/share?path=, /share?token=, /share/<text>) answered with the
// share page, a download or the not-found page, and POST /api/v1/shares handing out tokens.
#pragma once

#include <string_view>

#include "web/route.h"

namespace lumo {

// GET and HEAD /share: the share text is the query's "path", else its "token", else empty.
void handle_share_query(RouteInput& input);
// GET and HEAD /share/<text>: the share text is the rest of the path, decoded once.
void handle_share_path(RouteInput& input);
// POST /api/v1/shares with {"path": "..."}.
void handle_create_share(RouteInput& input);

// The common answer: `shown` is the share text as the not-found page shows it, `text` what is
// looked up; with the download flag the item itself is sent, else its page.
void handle_share(RouteInput& input, std::string_view shown, std::string_view text, bool download);

}  // namespace lumo
