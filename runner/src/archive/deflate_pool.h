// Raw DEFLATE (level 6) of byte blocks on helper threads, so an archive can compress its next
// entries while the current one is being sent. A block may continue an earlier one's stream: it
// then starts from that block's last 32 KiB as a preset dictionary and ends on a byte boundary, so
// the outputs of a file's blocks put side by side form one DEFLATE stream.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumo {

using Bytes = std::vector<unsigned char>;

// The largest preset dictionary DEFLATE can use.
inline constexpr std::size_t kDeflateWindow = 32 * 1024;

struct DeflateJob {
  Bytes input;
  Bytes dictionary;  // the end of the stream's previous block; empty for a stream's first block
  bool last = true;  // ends the stream; otherwise the output ends on a byte boundary
  // Filled in by the pool.
  Bytes output;
  uLong crc = 0;  // CRC-32 of `input` alone
  bool ok = false;
  bool done = false;
};

class DeflatePool {
 public:
  // With no helpers, every job runs on the submitting thread before submit returns.
  explicit DeflatePool(unsigned helpers);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  std::shared_ptr<DeflateJob> submit(std::shared_ptr<DeflateJob> job);
  void wait(DeflateJob& job);
  bool finished(const DeflateJob& job);

  // The helpers worth starting on this machine: the cores this process may run on, at most 4;
  // none when there is only one.
  static unsigned helpers_for_this_machine();

 private:
  void run_helper();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<DeflateJob>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
  std::unique_ptr<class Deflater> inline_deflater_;
};

}  // namespace lumo
