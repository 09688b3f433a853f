/*
 * Builds the device status reply. handle_status reads the free space of the storage root, where
 * any failure shows as 0. It passes this, with the context's address and port, to status_json,
 * which writes them as a fixed set of JSON keys.
 */
#include "files/status_route.h"

#include <nlohmann/json.hpp>

#include "files/sizes.h"
#include "utf8_text.h"
#include "web/json_text.h"
#include "web/replies.h"

namespace lumo {

using nlohmann::json;

std::string status_json(std::uint64_t free_bytes, const std::string& ip, std::uint16_t port,
                        const std::string& storage_root) {
  json j = json::object();
  j["free_disk_bytes"] = free_bytes;
  // For example, 1,610,612,736 bytes becomes "1.5 GB" followed by the fixed label.
  j["free_disk_human"] = size_text(free_bytes) + " Trống";
  j["ip"] = ip;
  j["model"] = "TrimUI Handheld (StockOS)";
  j["port"] = port;
  j["status"] = "online";
  j["storage_root"] = storage_root;
  return json_text(j);
}

void handle_status(RouteInput& input) {
  const auto& root = input.context.storage_root;
  (void)input.reply(json_response(status_json(available_space(root), input.context.local_ip,
                                              input.context.port, lossy_utf8(root.string()))));
}

}  // namespace lumo
