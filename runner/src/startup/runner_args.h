// The runner's command line: -p/--port <n> and --storage-root <dir>; everything else is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

inline constexpr std::uint16_t kDefaultRunnerPort = 8866;

struct RunnerArgs {
  std::uint16_t port = kDefaultRunnerPort;
  std::string storage_root;
};

// An unsigned decimal number from 0 to 65535, optionally preceded by one "+".
std::optional<std::uint16_t> parse_port_value(std::string_view text);

// Reads the arguments after the program name left to right. An option's value is always consumed,
// even when it is not a valid port; a later option overrides an earlier one; an option given as the
// last argument does nothing.
RunnerArgs parse_runner_args(const std::vector<std::string>& args, std::string default_root);

// "/mnt/SDCARD" (or the device root set for tests) when it exists, else ".".
std::string default_storage_root();

}  // namespace lumo
