// Putting files on the card from a phone: POST /api/v1/upload stores the request body as one file
// (and can unpack it at once); POST /api/v1/extract unpacks an archive already on the card.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/route.h"

namespace lumo {

void handle_upload(RouteInput& input);
void handle_extract(RouteInput& input);

// The settings of an extract request: each from the JSON body when it holds the key with the right
// type, else from the query, else the default.
struct ExtractRequest {
  std::string path;
  std::optional<std::string> dest;
  bool subfolder = false;
  bool delete_zip = false;
};
ExtractRequest read_extract_request(std::string_view body, const RouteInput& input);

// "1" or "true", exactly.
bool query_flag(const QueryMap& query, const std::string& key);

// The folder an archive unpacks into when asked for a subfolder: its name without the last
// extension, "extracted" when that leaves nothing.
std::string archive_folder_name(std::string_view file_name);

}  // namespace lumo
