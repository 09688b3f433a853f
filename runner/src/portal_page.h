// The single-page portal, embedded into the program from portal_page.html.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// The page as stored in the program, with its one marker for the catalog server's host name.
std::string_view portal_page_template();

// The page as served: the marker replaced by `catalog_host`. A host that is not a plain host name
// (letters, digits, '.', '-', an optional ":port") leaves the spot empty, and the page then skips
// the phone's own catalog fetch.
std::string portal_page_html(std::string_view catalog_host);

// The served page for this process's catalog host setting, built once.
const std::string& served_portal_page();

}  // namespace lumo
