/*
 * Parses the runner's port and storage-root options and picks the storage root used when none is
 * given.
 */
#include "startup/runner_args.h"

#include <filesystem>
#include <system_error>

#include "device_paths.h"

namespace lumo {

std::optional<std::uint16_t> parse_port_value(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long digit string stops before the 32-bit value can overflow;
    // "65536" fails on its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

RunnerArgs parse_runner_args(const std::vector<std::string>& args, std::string default_root) {
  RunnerArgs result;
  result.storage_root = std::move(default_root);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool is_port = arg == "-p" || arg == "--port";
    bool is_root = arg == "--storage-root";
    // For "-p x --port 9000" the bad "x" is still consumed and 9000 is kept.
    if ((!is_port && !is_root) || i + 1 >= args.size()) continue;
    const std::string& value = args[++i];
    if (is_port) {
      if (auto port = parse_port_value(value)) result.port = *port;
    } else {
      result.storage_root = value;
    }
  }
  return result;
}

std::string default_storage_root() {
  std::error_code ec;
  auto root = sd_card_root();
  // An error while checking counts as absent, which gives ".".
  if (std::filesystem::exists(root, ec)) return root.string();
  return ".";
}

}  // namespace lumo
