#include "archive/deflate_pool.h"

#include <sched.h>

#include <algorithm>

namespace lumo {

// Compressed outputs under this size are not moved into a block of their own size.
constexpr std::size_t kSmallestShrunkOutput = 2048;

// One zlib compressor, reset for every job.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void run(DeflateJob& job) {
    job.crc = crc32(0, job.input.data(), static_cast<uInt>(job.input.size()));
    job.ok = ok_ && compress(job);
    // The input is not needed any more; the output waits for the writer.
    Bytes().swap(job.input);
    Bytes().swap(job.dictionary);
  }

 private:
  bool compress(DeflateJob& job) {
    if (deflateReset(&z_) != Z_OK) return false;
    if (!job.dictionary.empty() &&
        deflateSetDictionary(&z_, job.dictionary.data(),
                             static_cast<uInt>(job.dictionary.size())) != Z_OK)
      return false;
    job.output.resize(deflateBound(&z_, static_cast<uLong>(job.input.size())) + 64);
    z_.next_in = job.input.data();
    z_.avail_in = static_cast<uInt>(job.input.size());
    std::size_t used = 0;
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z_.next_out = job.output.data() + used;
      z_.avail_out = static_cast<uInt>(job.output.size() - used);
      const int rc = deflate(&z_, flush);
      used = job.output.size() - z_.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (!job.last && z_.avail_in == 0 && z_.avail_out != 0) break;  // flushed
      job.output.resize(job.output.size() * 2);
    }
    // Outputs wait for the writer, often far smaller than the bound they were written into. Tiny
    // ones keep it: blocks that small, once freed, stay in the writer thread's own cache of small
    // blocks, where no trim reaches them, each holding a page of the heap.
    job.output.resize(used);
    if (used >= kSmallestShrunkOutput) job.output.shrink_to_fit();
    return true;
  }

  z_stream z_{};
  bool ok_ = false;
};

DeflatePool::DeflatePool(unsigned helpers) {
  if (helpers == 0) {
    inline_deflater_ = std::make_unique<Deflater>();
    return;
  }
  helpers_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { run_helper(); });
}

DeflatePool::~DeflatePool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

std::shared_ptr<DeflateJob> DeflatePool::submit(std::shared_ptr<DeflateJob> job) {
  if (inline_deflater_) {
    inline_deflater_->run(*job);
    job->done = true;
    return job;
  }
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(job);
  }
  work_.notify_one();
  return job;
}

void DeflatePool::wait(DeflateJob& job) {
  if (inline_deflater_) return;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&job] { return job.done; });
}

bool DeflatePool::finished(const DeflateJob& job) {
  if (inline_deflater_) return true;
  const std::lock_guard lock(mutex_);
  return job.done;
}

void DeflatePool::run_helper() {
  Deflater deflater;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<DeflateJob> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    deflater.run(*job);
    lock.lock();
    job->done = true;
    done_.notify_all();
  }
}

unsigned DeflatePool::helpers_for_this_machine() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = 1;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 1) return 0;
  return static_cast<unsigned>(std::min(cores, 4));
}

}  // namespace lumo
