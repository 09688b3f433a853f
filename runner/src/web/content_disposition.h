// The Content-Disposition header of a download, valid for any file name.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// `attachment; filename="<name>"` for a name of plain printable ASCII without quotes or
// backslashes. Any other name gets an ASCII fallback (each other character becomes "_") followed by
// an RFC 6266 `filename*=UTF-8''<percent-encoded name>`, so quotes, control characters and
// non-ASCII letters can never break the header. Bytes that are not UTF-8 are read as U+FFFD first.
std::string attachment_disposition(std::string_view file_name);

}  // namespace lumo
