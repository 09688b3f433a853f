/*
 * Finds the address to show by trying sources in order: a UDP socket's route to a probe address,
 * then the output of an `ip` command, then a fixed hotspot address if the marker file exists, and
 * finally loopback. The first two give nothing for loopback results. Each source that fails falls
 * through to the next.
 */
#include "local_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "device_paths.h"
#include "subprocess.h"
#include "unique_fd.h"
#include "utf8_text.h"

namespace lumo {
namespace {

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kHotspotAddress = "192.168.43.1";

}  // namespace

std::optional<std::string> local_ip_from_socket(const std::string& probe_address,
                                                std::uint16_t probe_port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(probe_port);
  // probe_address must be a dotted IPv4 address; a host name gives no result here.
  if (inet_pton(AF_INET, probe_address.c_str(), &target.sin_addr) != 1) return std::nullopt;

  const UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::nullopt;

  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = 0;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binds to any local address and port 0, so the kernel chooses the port.
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::nullopt;
  }

  // Connecting a UDP socket sends nothing; it only picks the route and the local address.
  int rc;
  do {
    // Retried only when interrupted. Failure, for example when there is no route to the probe
    // address, gives no result.
    rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;

  sockaddr_in local{};
  socklen_t len = sizeof local;
  // After connect, the socket's local address is the source the kernel picked for that route.
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET) {
    return std::nullopt;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  // text is a NUL-terminated array, so it is compared as a string_view up to its terminator.
  if (text == kLoopback) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> local_ip_from_ip_output(std::string_view output) {
  const std::string text = lossy_utf8(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Handles output with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.find(" lo ") != std::string_view::npos ||
        line.find(" 127.0.0.1") != std::string_view::npos) {
      continue;
    }
    const std::size_t inet = line.find("inet ");
    if (inet == std::string_view::npos) continue;
    std::string_view address = line.substr(inet + 5);
    address = address.substr(0, address.find('/'));
    address = trim_unicode_white_space(address);
    if (address.empty() || address == kLoopback) continue;
    return std::string(address);
  }
  return std::nullopt;
}

std::string detect_local_ip() {
  return detect_local_ip(LocalIpProbe{});
}

std::string detect_local_ip(const LocalIpProbe& probe) {
  if (auto ip = local_ip_from_socket(probe.probe_address, probe.probe_port)) return *ip;

  if (!probe.ip_command.empty()) {
    ProcessOptions options;
    options.capture_stdout = true;
    options.capture_stderr = true;  // not looked at, but kept off the caller's terminal
    // A command that cannot run, or output with no usable line, falls through to the hotspot
    // check.
    if (auto run = run_process(probe.ip_command, options); run.ok()) {
      if (auto ip = local_ip_from_ip_output(run->out)) return *ip;
    }
  }

  const std::filesystem::path marker = probe.hotspot_marker.empty()
                                           ? hotspot_marker_path()
                                           : std::filesystem::path(probe.hotspot_marker);
  // The error_code keeps exists from throwing; on an error it returns false and the marker is
  // treated as absent.
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return std::string(kHotspotAddress);

  return std::string(kLoopback);
}

}  // namespace lumo
