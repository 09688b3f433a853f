// Asking the catalog server whether it offers a newer package of the file app: the check itself,
// the version rule, and the background worker that runs it once after start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ops/update_info.h"
#include "platform/channel.h"
#include "result.h"

namespace lumo {

// The numbers of a version text: split at ".", each part's leading ASCII digits read as an
// unsigned 32-bit number; a part without a leading digit or too large for 32 bits is left out.
std::vector<std::uint32_t> parse_version(std::string_view text);

// Element by element, the first unequal pair decides; with an equal prefix the longer is newer.
bool is_newer_version(const std::vector<std::uint32_t>& candidate,
                      const std::vector<std::uint32_t>& current);

// Reads the catalog text into an UpdateInfo for the app "lumo-file"; `host` completes
// download URLs that begin with "/". The errors are the user-facing texts; a text that is no JSON
// is told in our own words (English or Vietnamese), with the answer's HTTP status when not 0.
Result<UpdateInfo> update_info_from_catalog(std::string_view text, std::string_view host,
                                            int http_status = 0, bool english = false);

// Fetches the catalog (the catalog URL, then the API URL when that gives nothing) and reads it.
// Blocks for up to two runs of curl; logs to standard error.
Result<UpdateInfo> check_for_update(bool english = false);

// The background check: waits 1.5 s, checks once, sends the result when there is one.
void update_check_worker(ChannelPtr<UpdateInfo> sender);

}  // namespace lumo
