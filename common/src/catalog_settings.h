// Where the catalog server is: its host name and the IPv4 address the runner pins that name to.
// Both are compiled in (CMake cache variables LUMO_CATALOG_HOST and LUMO_CATALOG_PINNED_ADDRESS)
// and can be moved by the environment variables of the same names, as tests do. Both end up in
// URLs and shell lines, so a value that is not a plain host name or a dotted IPv4 address is
// refused rather than used.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace lumo {

Result<std::string> catalog_host();            // LUMO_CATALOG_HOST
Result<std::string> catalog_pinned_address();  // LUMO_CATALOG_PINNED_ADDRESS

// Labels of letters, digits and inner hyphens (1 to 63 characters) joined by single dots, 253
// characters at most.
bool is_host_name(std::string_view text);
// Four decimal numbers 0 to 255 joined by dots, without leading zeros.
bool is_dotted_ipv4(std::string_view text);

}  // namespace lumo
