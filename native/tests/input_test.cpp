/*
 * Tests the input layer in stages. First the evdev record layout. Then EvdevDecoder, which turns
 * raw input_event bytes into Buttons. Then evdev_input_loop reading named pipes in a temporary
 * folder, and socket_input_loop turning UDP key words into Buttons. Last, the environment rules
 * for starting the evdev thread and choosing the port. Buttons arrive on a Channel: drain takes
 * what is queued now, and collect_until polls for a thread-fed loop. Loop threads are ended by
 * stopping or replacing their jthread; the socket loop sees the stop only after one more datagram
 * wakes its receive.
 */
#include "platform/input.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input_record.h"
#include "test_support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::send_datagram;
using test::TempDir;

// Short names so the case tables fit; these are the kernel's event type numbers.
constexpr std::uint16_t kSyn = EV_SYN, kKey = EV_KEY, kAbs = EV_ABS;

// Stops at the first empty try_receive, so buttons a loop thread delivers later are not waited
// for.
std::vector<Button> drain(Channel<Button>& channel) {
  std::vector<Button> out;
  while (auto b = channel.try_receive()) out.push_back(*b);
  return out;
}

// Collects buttons until `last` arrives (or a generous time-out passes).
std::vector<Button> collect_until(Channel<Button>& channel, Button last,
                                  std::vector<Button> so_far = {}) {
  // Polls every 2 ms because buttons come from another thread. The 60 s limit is reached only on
  // failure, which is reported, and whatever arrived is still returned.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto b = channel.try_receive()) {
      so_far.push_back(*b);
      if (*b == last) return so_far;
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  ADD_FAILURE() << "timed out waiting for button " << static_cast<int>(last);
  return so_far;
}

TEST(InputEventRecord, HasThePlatformLayout) {
#if defined(__arm__)
  EXPECT_EQ(kInputEventSize, 16u);
#elif defined(__LP64__)
  EXPECT_EQ(kInputEventSize, 24u);
#endif
  // type, code and value follow the two-word timestamp.
  const std::string bytes = test::input_record(kKey, 0x1234, -2);
  // The timestamp is two longs, so the fields start at byte 16 on 64-bit (16 + 8 = 24) and at byte
  // 8 on armv7 (8 + 8 = 16).
  const std::size_t at = 2 * sizeof(long);
  std::uint16_t type = 0, code = 0;
  std::int32_t value = 0;
  std::memcpy(&type, bytes.data() + at, 2);
  std::memcpy(&code, bytes.data() + at + 2, 2);
  std::memcpy(&value, bytes.data() + at + 4, 4);
  EXPECT_EQ(type, kKey);
  EXPECT_EQ(code, 0x1234);
  EXPECT_EQ(value, -2);
}

TEST(EvdevDecoder, EventSequences) {
  struct Event {
    std::uint16_t type, code;
    std::int32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<Button> buttons;
  };
  using B = Button;
  // What these cases require: key value 1 or 2 emits, and 0 or any other value does not. A hat
  // axis emits on -1 or 1 only when it differs from that axis's last value, and 0 resets it. ABS_Z
  // and ABS_RZ emit on every value above 128, held or not: 128 is silent, while 129 and 255 each
  // emit.
  const Case cases[] = {
      {"press, two repeats, release",
       {{kKey, KEY_UP, 1}, {kKey, KEY_UP, 2}, {kKey, KEY_UP, 2}, {kKey, KEY_UP, 0}},
       {B::Up, B::Up, B::Up}},
      {"other key values", {{kKey, KEY_ENTER, 3}, {kKey, KEY_ENTER, -1}}, {}},
      {"enter and escape", {{kKey, KEY_ENTER, 1}, {kKey, KEY_ESC, 1}}, {B::A, B::B}},
      {"face buttons",
       {{kKey, BTN_SOUTH, 1}, {kKey, BTN_EAST, 1}, {kKey, BTN_NORTH, 1}, {kKey, BTN_WEST, 1}},
       {B::B, B::A, B::Y, B::X}},
      {"no code for 306, 309 and unknown keys",
       {{kKey, BTN_C, 1}, {kKey, BTN_Z, 1}, {kKey, 999, 1}},
       {}},
      {"shoulders, triggers, start, select, mode",
       {{kKey, BTN_TL, 1},
        {kKey, BTN_TR, 1},
        {kKey, BTN_TL2, 1},
        {kKey, BTN_TR2, 1},
        {kKey, BTN_START, 1},
        {kKey, BTN_SELECT, 1},
        {kKey, BTN_MODE, 1}},
       {B::L1, B::R1, B::Filter, B::Filter, B::Start, B::Select, B::Exit}},
      {"hat -1, 0, -1",
       {{kAbs, ABS_HAT0X, -1}, {kAbs, ABS_HAT0X, 0}, {kAbs, ABS_HAT0X, -1}},
       {B::Left, B::Left}},
      {"hat -1, -1", {{kAbs, ABS_HAT0X, -1}, {kAbs, ABS_HAT0X, -1}}, {B::Left}},
      {"hat -1, 1", {{kAbs, ABS_HAT0X, -1}, {kAbs, ABS_HAT0X, 1}}, {B::Left, B::Right}},
      {"vertical hat",
       {{kAbs, ABS_HAT0Y, -1}, {kAbs, ABS_HAT0Y, 1}, {kAbs, ABS_HAT0Y, 1}, {kAbs, ABS_HAT0Y, 0}},
       {B::Up, B::Down}},
      {"hat axes are separate", {{kAbs, ABS_HAT0X, 1}, {kAbs, ABS_HAT0Y, 1}}, {B::Right, B::Down}},
      {"hat values other than -1 and 1", {{kAbs, ABS_HAT0X, 2}, {kAbs, ABS_HAT0X, 1}}, {B::Right}},
      {"ABS_Z threshold",
       {{kAbs, ABS_Z, 128}, {kAbs, ABS_Z, 129}, {kAbs, ABS_Z, 255}, {kAbs, ABS_Z, 0}},
       {B::L1, B::L1}},
      {"ABS_RZ held",
       {{kAbs, ABS_RZ, 130}, {kAbs, ABS_RZ, 200}, {kAbs, ABS_RZ, 255}},
       {B::R1, B::R1, B::R1}},
      {"stick axes and other types",
       {{kAbs, ABS_X, 255}, {kAbs, ABS_Y, -255}, {kSyn, SYN_REPORT, 0}, {EV_MSC, MSC_SCAN, 1}},
       {}},
  };
  for (const auto& c : cases) {
    EvdevDecoder decoder;
    Channel<Button> out;
    std::string bytes;
    for (const auto& e : c.events) bytes += test::input_record(e.type, e.code, e.value);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The return value counts whole records consumed, including those that produce no button.
    EXPECT_EQ(decoder.handle_read({data, bytes.size()}, out), c.events.size()) << c.name;
    EXPECT_EQ(drain(out), c.buttons) << c.name;
  }
}

TEST(EvdevDecoder, TrailingPartOfARecordIsIgnored) {
  EvdevDecoder decoder;
  Channel<Button> out;
  std::string bytes =
      test::input_record(kKey, KEY_ENTER, 1) + test::input_record(kKey, KEY_ESC, 1).substr(0, 6);
  // One whole record followed by the first 6 bytes of another.
  ASSERT_EQ(bytes.size(), kInputEventSize + 6);  // 30 bytes on a 64-bit system
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // Only the whole record is handled. The 6-byte tail is not held for a later call.
  EXPECT_EQ(decoder.handle_read({data, bytes.size()}, out), 1u);
  EXPECT_EQ(drain(out), std::vector<Button>{Button::A});
  // A read shorter than one record yields no event, even on the same decoder.
  EXPECT_EQ(decoder.handle_read({data, kInputEventSize - 1}, out), 0u);
  EXPECT_TRUE(drain(out).empty());
}

// Input devices stood in for by named pipes in a temporary folder.
class EvdevLoopTest : public ::testing::Test {
 protected:
  TempDir dir;
  ChannelPtr<Button> channel = std::make_shared<Channel<Button>>();

  int make_device(int n) {
    const auto path = dir / ("event" + std::to_string(n));
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Read-write opening returns without waiting for another end. It also keeps a writer open, so
    // the loop's reads never see end-of-file between writes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // keeps a writer for the reader
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return fd;
  }
  void write_bytes(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The loop gets the temporary folder as its device folder and the jthread's stop token.
  // Replacing or destroying the returned jthread requests the stop and joins.
  std::jthread start() {
    return std::jthread(
        [this](std::stop_token stop) { evdev_input_loop(channel, dir.path(), stop); });
  }
  // By now each test has ended its loop thread with loop = {}, so no reader is left on these
  // pipes.
  void TearDown() override {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

TEST_F(EvdevLoopTest, ReadOfOneRecordAndSixBytesHandlesOneEvent) {
  // Stderr must hold exactly one log line per opened device and nothing else.
  testing::internal::CaptureStderr();
  const int device = make_device(0);
  auto loop = start();
  // A record plus 6 filler bytes in one write. The filler must be dropped with that read and must
  // not shift the next record.
  write_bytes(device, test::input_record(kKey, BTN_EAST, 1) + std::string(6, '\x7F'));
  auto got = collect_until(*channel, Button::A);
  // The 6 bytes went with that read; the next record is read from its own start.
  write_bytes(device, test::input_record(kKey, BTN_SOUTH, 1));
  got = collect_until(*channel, Button::B, got);
  EXPECT_EQ(got, (std::vector<Button>{Button::A, Button::B}));
  // Stop and join before reading stderr, so the loop's output is complete.
  loop = {};
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Input] Opened input device: " + (dir / "event0").string() + "\n");
}

// After a hat +1 from event2, the same +1 from event7 must emit nothing, so the hat memory cannot
// be kept per device.
TEST_F(EvdevLoopTest, HatMemoryIsSharedAcrossDevices) {
  testing::internal::CaptureStderr();
  const int first = make_device(2);
  const int second = make_device(7);
  auto loop = start();
  write_bytes(first, test::input_record(kAbs, ABS_HAT0X, 1));
  auto got = collect_until(*channel, Button::Right);
  // Repeated hat, then SYN_REPORT (no button), then Enter: only A may follow Right.
  write_bytes(second, test::input_record(kAbs, ABS_HAT0X, 1) +
                          test::input_record(kSyn, SYN_REPORT, 0) +
                          test::input_record(kKey, KEY_ENTER, 1));
  got = collect_until(*channel, Button::A, got);
  EXPECT_EQ(got, (std::vector<Button>{Button::Right, Button::A}));
  // A burst longer than one read (16 records) is read completely, in order.
  std::string burst;
  // 21 records in one write: a press, then 20 repeats... the first Down is a press and the other
  // 19 are repeats, ending with BTN_MODE. That is more than the 16 records of one read, and each
  // Down must arrive before Exit.
  for (int i = 0; i < 20; ++i) burst += test::input_record(kKey, KEY_DOWN, i == 0 ? 1 : 2);
  burst += test::input_record(kKey, BTN_MODE, 1);
  write_bytes(first, burst);
  // collect_until starts from an empty list here, so the 21 counts only this burst.
  got = collect_until(*channel, Button::Exit);
  EXPECT_EQ(got.size(), 21u);
  EXPECT_EQ(std::count(got.begin(), got.end(), Button::Down), 20);
  loop = {};
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Input] Opened input device: " + (dir / "event2").string() + "\n" +
                "[Input] Opened input device: " + (dir / "event7").string() + "\n");
}

TEST_F(EvdevLoopTest, EndsWhenNoDeviceOpens) {
  test::write_file(dir / "event10", "");  // only event0 to event9 are looked for
  testing::internal::CaptureStderr();
  // Called on this thread without a stop token: it returns only because no device opens.
  evdev_input_loop(channel, dir.path());  // returns by itself
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Input] No /dev/input/event* devices found.\n");
  EXPECT_TRUE(drain(*channel).empty());
}

// The word, blanks up to `blank_until` bytes, and X's up to 100 bytes.
std::string word_in_100_bytes(const std::string& word, std::size_t blank_until) {
  // ("A", 64) fills the first 64 bytes with A and blanks, giving the word A. ("B", 63) puts one X
  // at byte 63, so the first 64 bytes hold two words and match nothing.
  std::string bytes = word;
  bytes.resize(blank_until, ' ');
  bytes.resize(100, 'X');
  return bytes;
}

TEST(SocketInputLoop, OneKeyWordPerDatagram) {
  int port = 0;
  auto channel = std::make_shared<Channel<Button>>();
  std::jthread loop;
  std::vector<Button> got;
  // Until the loop has bound its port, datagrams are lost: knock with SELECT until one arrives.
  // Nothing after a while means the port was taken meanwhile (the loop ended): another port.
  ASSERT_TRUE(test::with_free_udp_port([&](int free) {
    port = free;
    // The lambda captures channel by reference and the port by value, since port is reassigned if
    // another port is tried.
    loop = std::jthread([&channel, free](std::stop_token stop) {
      socket_input_loop(channel, static_cast<std::uint16_t>(free), stop);
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (got.empty() && std::chrono::steady_clock::now() < deadline) {
      EXPECT_TRUE(send_datagram(port, "select"));
      std::this_thread::sleep_for(20ms);
      got = drain(*channel);
    }
    // A loop that got nothing is stopped and joined before the port is given up. The extra
    // datagram lets a bound loop's receive return and see the stop.
    if (got.empty()) {
      loop.request_stop();
      send_datagram(port, "up");  // wakes a loop that did bind
      loop.join();
    }
    return !got.empty();
  }));

  // Words are trimmed of whitespace and upper-cased with Unicode rules before matching. Two words,
  // an invalid UTF-8 byte, an embedded NUL or an empty datagram each give no button. "pagedown"
  // maps to R1.
  const std::vector<std::pair<std::string, std::optional<Button>>> datagrams = {
      {"left", Button::Left},
      {"left\n", Button::Left},
      {" \tUp\r\n", Button::Up},
      {"pagedown", Button::R1},
      {"\xC5\xBF"
       "elect",
       Button::Select},  // long s upper-cases to S
      {"up down", std::nullopt},
      {"up\xFF", std::nullopt},  // invalid byte: U+FFFD stays in the word
      {std::string("up\0", 3), std::nullopt},
      {"", std::nullopt},
      // 100 bytes: only the first 64 are read, so the X's after them never count.
      {word_in_100_bytes("A", 64), Button::A},
      {word_in_100_bytes("B", 63), std::nullopt},
  };
  // Datagrams that match nothing add nothing here, so the expected list holds only real buttons.
  std::vector<Button> expected;
  for (const auto& [bytes, button] : datagrams) {
    EXPECT_TRUE(send_datagram(port, bytes));
    if (button) expected.push_back(*button);
  }
  EXPECT_TRUE(send_datagram(port, "exit"));
  expected.push_back(Button::Exit);
  got = collect_until(*channel, Button::Exit, got);
  while (!got.empty() && got.front() == Button::Select) got.erase(got.begin());
  EXPECT_EQ(got, expected);

  loop.request_stop();
  EXPECT_TRUE(send_datagram(port, "up"));  // wakes the receive so the loop sees the stop
}

TEST(SocketInputLoop, EndsWhenThePortIsTaken) {
  // Binding port 0 on loopback takes a free port, and getsockname reads its number back. The
  // loop's own bind to that port must then fail while holder stays open.
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  auto channel = std::make_shared<Channel<Button>>();
  testing::internal::CaptureStderr();
  socket_input_loop(channel, ntohs(addr.sin_port));  // returns at once, silently
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::close(holder);
}

TEST(InputThreads, PortAndEvdevStartRules) {
  TempDir dir;
  test::write_file(dir / "fb0", "");
  struct Case {
    std::optional<std::string> simulator;
    bool device_exists;
    bool evdev;
  };
  // Only a value equal to "1" or to "true" in any letter case turns evdev off, so " 1" and "yes"
  // leave it on. Evdev also needs the path in LUMO_FB_DEVICE to exist.
  const Case cases[] = {
      {std::nullopt, true, true}, {"0", true, true},     {"yes", true, true},
      {" 1", true, true},         {"1", true, false},    {"true", true, false},
      {"TRUE", true, false},      {"tRuE", true, false}, {std::nullopt, false, false},
      {"0", false, false},
  };
  for (const auto& c : cases) {
    ScopedEnv sim("TRIMUI_SIMULATOR", c.simulator);
    ScopedEnv fb("LUMO_FB_DEVICE", (dir / (c.device_exists ? "fb0" : "missing")).string());
    EXPECT_EQ(evdev_thread_wanted(), c.evdev)
        << c.simulator.value_or("(unset)") << " " << c.device_exists;
  }
  // Accepted ports are whole decimal numbers from 1 to 65535. Zero, out of range, trailing
  // characters, empty or negative values fall back to 9988.
  const std::pair<std::optional<std::string>, std::uint16_t> ports[] = {
      {std::nullopt, 9988}, {"12345", 12345}, {"65535", 65535}, {"0", 9988},
      {"65536", 9988},      {"99x", 9988},    {"", 9988},       {"-5", 9988},
  };
  for (const auto& [value, port] : ports) {
    ScopedEnv env("LUMO_UDP_PORT", value);
    EXPECT_EQ(key_word_port(), port) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace lumo
