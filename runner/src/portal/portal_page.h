// The single-page portal, assembled from the pieces in page/ and embedded into the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo {

// The page as stored in the program, with its one marker for the catalog server's host name.
std::string_view portal_page_template();

// The page as served: the marker replaced by `catalog_host`. A text that is not a host name leaves
// the spot empty, and the page then skips the phone's own catalog fetch.
std::string portal_page_html(std::string_view catalog_host);

// The served page for this process's catalog host setting (LUMO_CATALOG_HOST), built once.
const std::string& served_portal_page();

// Its gzip form, compressed once on first use (nothing when compression failed: the page then goes
// out plain).
const std::optional<std::string>& served_portal_page_gzip();

}  // namespace lumo
