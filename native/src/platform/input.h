// The two input threads: the Linux input devices and key words over UDP, both turning what they
// read into Button codes on the button channel.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>

#include "device_paths.h"
#include "platform/buttons.h"
#include "platform/channel.h"

namespace lumo {

// The kernel's input event record in this platform's layout: 24 bytes on 64-bit systems, 16 on
// 32-bit ARM.
inline constexpr std::size_t kInputEventSize = sizeof(input_event);
static_assert(kInputEventSize == 2 * sizeof(long) + 8, "unexpected input_event layout");
inline constexpr std::size_t kEventsPerRead = 16;

inline constexpr std::uint16_t kDefaultKeyWordPort = 9988;
inline constexpr std::size_t kKeyWordDatagramBytes = 64;

// The UDP port for key words: LUMO_UDP_PORT when it holds a port number, else 9988.
std::uint16_t key_word_port();

// Turns input event records into buttons. Keeps the last hat values, shared by all devices.
class EvdevDecoder {
 public:
  // Handles every whole record in `bytes` in order; a trailing part of a record is ignored.
  // Returns the number of records handled.
  std::size_t handle_read(std::span<const std::uint8_t> bytes, Channel<Button>& out);
  void handle_event(std::uint16_t type, std::uint16_t code, std::int32_t value,
                    Channel<Button>& out);

 private:
  std::int32_t hat_x_ = 0;
  std::int32_t hat_y_ = 0;
};

// Reads <device_dir>/event0 .. event9 (non-blocking, not grabbed) and sends their buttons. Ends
// at once when no device opens; otherwise runs until `stop` is requested (never, in the program).
void evdev_input_loop(ChannelPtr<Button> sender,
                      const std::filesystem::path& device_dir = input_device_dir(),
                      std::stop_token stop = {});

// Receives one key word per datagram on 127.0.0.1:<port> (first 64 bytes, read as lossy UTF-8)
// and sends its button. Ends silently when the port cannot be bound or a receive fails, and after
// the next datagram once `stop` is requested.
void socket_input_loop(ChannelPtr<Button> sender, std::uint16_t port = key_word_port(),
                       std::stop_token stop = {});

// The evdev thread runs only when the simulator is not forced and the framebuffer device exists.
bool evdev_thread_wanted();

// Starts the input threads (detached), each with its own sending end: the evdev thread when
// evdev_thread_wanted(), the key-word thread always. A thread that cannot be started stops the
// program with "failed to spawn thread".
void start_input_threads(const ChannelPtr<Button>& sender);

}  // namespace lumo
