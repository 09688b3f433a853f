// GET /api/v1/status: what the portal shows about the device.
#pragma once

#include <cstdint>
#include <string>

#include "web/route.h"

namespace lumo {

// GET /api/v1/status
void handle_status(RouteInput& input);

std::string status_json(std::uint64_t free_bytes, const std::string& ip, std::uint16_t port,
                        const std::string& storage_root);

}  // namespace lumo
