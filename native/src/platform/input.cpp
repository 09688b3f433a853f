/*
 * Feeds the button channel from two sources: kernel input event records read from up to ten device
 * files, and single key words received as UDP datagrams on the loopback address. The device side
 * decodes bytes through one EvdevDecoder whose hat state is shared by all devices, while the
 * socket side looks each word up with button_from_word. start_input_threads decides which loops
 * run and gives each thread its own copy of the shared channel pointer, so the channel lives as
 * long as any sender.
 */
#include "platform/input.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "draw/framebuffer.h"
#include "posix/detached_thread.h"
#include "unique_fd.h"
#include "utf8_text.h"

namespace lumo {
namespace {

constexpr std::uint16_t kEvKey = 1;      // EV_KEY
constexpr std::uint16_t kEvAbs = 3;      // EV_ABS
constexpr std::uint16_t kAbsZ = 2;       // ABS_Z: left analogue trigger
constexpr std::uint16_t kAbsRz = 5;      // ABS_RZ
constexpr std::uint16_t kAbsHat0X = 16;  // ABS_HAT0X
constexpr std::uint16_t kAbsHat0Y = 17;  // ABS_HAT0Y
// An ABS_Z or ABS_RZ event whose value is above this sends one page button; triggers have no
// release tracking, so each such event sends again.
constexpr std::int32_t kTriggerThreshold = 128;
// The pause after a pass over all devices that found no data, so the non-blocking reads do not
// spin.
constexpr auto kIdleSleep = std::chrono::milliseconds(16);

}  // namespace

std::uint16_t key_word_port() {
  const char* value = std::getenv("LUMO_UDP_PORT");
  if (value == nullptr) return kDefaultKeyWordPort;
  const std::string_view text(value);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Rejects an empty value, trailing characters such as "9988x" (end stops short), 0 and anything
  // above 65535; each falls back to the default port.
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return kDefaultKeyWordPort;
  }
  return static_cast<std::uint16_t>(port);
}

void EvdevDecoder::handle_event(std::uint16_t type, std::uint16_t code, std::int32_t value,
                                Channel<Button>& out) {
  if (type == kEvKey) {
    if (value != 1 && value != 2) return;  // only press and auto-repeat
    if (const auto button = button_from_key_code(code)) out.send(*button);
    return;
  }
  if (type != kEvAbs) return;
  switch (code) {
    case kAbsZ:
      if (value > kTriggerThreshold) out.send(Button::L1);
      break;
    case kAbsRz:
      if (value > kTriggerThreshold) out.send(Button::R1);
      break;
    case kAbsHat0X:
      // The hat reports a position, not an edge: a button is sent only on a change to 1 or -1, and
      // a return to 0 just records the state, so two 1s in a row send one button.
      if (value != hat_x_) {
        if (value == 1) out.send(Button::Right);
        if (value == -1) out.send(Button::Left);
        hat_x_ = value;
      }
      break;
    case kAbsHat0Y:
      if (value != hat_y_) {
        if (value == 1) out.send(Button::Down);
        if (value == -1) out.send(Button::Up);
        hat_y_ = value;
      }
      break;
    default:
      break;
  }
}

std::size_t EvdevDecoder::handle_read(std::span<const std::uint8_t> bytes, Channel<Button>& out) {
  // Integer division drops a partial record: 60 bytes with 24-byte records give 2 records, and the
  // last 12 bytes are ignored.
  const std::size_t records = bytes.size() / kInputEventSize;
  for (std::size_t i = 0; i < records; ++i) {
    input_event event{};
    // Copying into a local record avoids reading the struct in place from the byte span, whose
    // records need not be aligned.
    std::memcpy(&event, bytes.data() + i * kInputEventSize, kInputEventSize);
    handle_event(event.type, event.code, event.value, out);
  }
  return records;
}

void evdev_input_loop(ChannelPtr<Button> sender, const std::filesystem::path& device_dir,
                      std::stop_token stop) {
  // Closed when the loop ends (only in tests; the program's thread never ends).
  std::vector<UniqueFd> devices;
  // Only event0 to event9 are tried; a file that is missing or cannot be opened is skipped.
  for (int n = 0; n <= 9; ++n) {
    const std::string path = (device_dir / ("event" + std::to_string(n))).string();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) continue;
    std::fprintf(stderr, "[Input] Opened input device: %s\n", path.c_str());
    devices.push_back(std::move(fd));
  }
  if (devices.empty()) {
    std::fprintf(stderr, "[Input] No /dev/input/event* devices found.\n");
    return;
  }

  EvdevDecoder decoder;
  // Aligned for input_event and big enough for 16 records per read.
  alignas(input_event) std::uint8_t buffer[kEventsPerRead * kInputEventSize];
  while (!stop.stop_requested()) {
    bool delivered = false;
    for (const UniqueFd& fd : devices) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
      // A result of -1 (nothing waiting on the non-blocking descriptor, or another error), 0 (end
      // of file) or fewer bytes than one record all skip the device this pass.
      if (n < static_cast<ssize_t>(kInputEventSize)) continue;  // no data, error or end of file
      decoder.handle_read({buffer, static_cast<std::size_t>(n)}, *sender);
      delivered = true;
    }
    // Sleeps only when no device delivered, so a device with data is read again at once.
    if (!delivered) std::this_thread::sleep_for(kIdleSleep);
  }
}

void socket_input_loop(ChannelPtr<Button> sender, std::uint16_t port, std::stop_token stop) {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Bound to the loopback address, so only programs on the same machine can send key words.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return;
  char buffer[kKeyWordDatagramBytes];
  while (true) {
    // A longer datagram is cut to the buffer; the rest of it is discarded by the kernel.
    const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
    if (n < 0) {
      // A signal interrupting recv retries; any other error ends the loop.
      if (errno == EINTR) continue;
      break;
    }
    // Checked only after a datagram arrives, because recv blocks until one does.
    if (stop.stop_requested()) break;
    // Invalid UTF-8 is replaced rather than rejected; a word that names no button is ignored.
    const std::string word = lossy_utf8(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (const auto button = button_from_word(word)) sender->send(*button);
  }
}

bool evdev_thread_wanted() {
  if (simulator_forced_by_environment()) return false;
  struct stat info {};
  // The device reader runs only where the framebuffer device node exists.
  return ::stat(framebuffer_device().c_str(), &info) == 0;
}

void start_input_threads(const ChannelPtr<Button>& sender) {
  if (evdev_thread_wanted()) {
    // Each lambda holds its own copy of the shared channel pointer.
    start_detached_or_exit([sender] { evdev_input_loop(sender); });
  }
  start_detached_or_exit([sender] { socket_input_loop(sender); });
}

}  // namespace lumo
