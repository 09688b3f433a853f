// The handheld's address on the local network, as both programs show it to phones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

struct LocalIpProbe {
  std::string probe_address = "8.8.8.8";  // connected (never sent to) to learn the route's source
  std::uint16_t probe_port = 80;
  std::vector<std::string> ip_command = {"ip", "-4", "-o", "addr", "show"};
  std::string hotspot_marker;  // empty: the device path (see device_paths.h)
};

// Never fails: socket probe, then `ip -4 -o addr show`, then the hotspot address 192.168.43.1 when
// the hotspot marker exists, else "127.0.0.1". Nothing is cached.
std::string detect_local_ip();
std::string detect_local_ip(const LocalIpProbe& probe);

// The socket probe alone: the local address chosen for a UDP socket connected to the probe address,
// unless it is 127.0.0.1 or anything fails.
std::optional<std::string> local_ip_from_socket(const std::string& probe_address,
                                                std::uint16_t probe_port);

// The first usable address in the output of `ip -4 -o addr show`.
std::optional<std::string> local_ip_from_ip_output(std::string_view output);

}  // namespace lumo
