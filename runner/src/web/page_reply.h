// HTML pages sent gzip-compressed to browsers that take it: the portal page (compressed once) and
// the share pages (compressed per answer, they are a few kilobytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/server.h"

namespace lumo {

// The gzip form of `text` at the best compression. The header carries no time and no name, so the
// same text always gives the same bytes. Nothing when compression fails.
std::optional<std::string> gzip_compress(std::string_view text);

// Whether an answer to `request` may be the gzip form: its Accept-Encoding takes gzip (by name,
// or by "*" when gzip is not named) with a weight above zero. A request for a byte range gets the
// plain form, so a range always counts bytes of the page itself.
bool takes_gzip(const http::Request& request);

// A page answer (status, "text/html; charset=utf-8", Content-Length up to the large-body size):
// the gzip form with Content-Encoding gzip when the request takes it and `gzipped` holds it, else
// the page as is. Both forms carry Vary: Accept-Encoding, and HEAD gets the headers of the form GET
// would get.
http::Response page_reply(const http::Request& request, unsigned status, std::string html,
                          const std::optional<std::string>& gzipped);

// The same for a page made for this one answer: compressed here when the request takes gzip.
http::Response page_reply(const http::Request& request, unsigned status, std::string html);

}  // namespace lumo
