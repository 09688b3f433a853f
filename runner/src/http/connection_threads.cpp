#include "http/connection_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "posix/detached_thread.h"

namespace lumo::http {

struct ConnectionThreads::Shared {
  std::mutex mutex;
  std::condition_variable job_cv;          // a job for a waiting thread, or stopping
  std::condition_variable ended_cv;        // a thread ended
  std::deque<std::function<void()>> jobs;  // never more than `waiting`
  std::size_t waiting = 0;
  std::size_t alive = 0;
  bool stopping = false;
};

namespace {

// A thread's life: its first job, then each job handed to it while it waits.
void serve(const std::shared_ptr<ConnectionThreads::Shared>& shared,
           const ConnectionThreads::Settings& settings, std::function<void()> job) {
  for (;;) {
    job();
    job = nullptr;  // what the job holds (the connection) goes before the thread waits
    std::unique_lock lock(shared->mutex);
    if (shared->stopping || shared->waiting >= settings.most_waiting) break;
    ++shared->waiting;
    shared->job_cv.wait_for(lock, settings.wait,
                            [&] { return !shared->jobs.empty() || shared->stopping; });
    --shared->waiting;
    // A job handed over counted on this thread, even when its waiting time ran out meanwhile.
    if (shared->jobs.empty()) break;
    job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
  }
  std::lock_guard lock(shared->mutex);
  --shared->alive;
  shared->ended_cv.notify_all();
}

}  // namespace

ConnectionThreads::ConnectionThreads(Settings settings)
    : settings_(settings), shared_(std::make_shared<Shared>()) {}

ConnectionThreads::~ConnectionThreads() {
  stop();
}

Status ConnectionThreads::run(std::function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return make_error("the connection threads are stopping");
    if (shared_->jobs.size() < shared_->waiting) {
      shared_->jobs.push_back(std::move(job));
      shared_->job_cv.notify_one();
      return Status::success();
    }
    ++shared_->alive;
  }
  // The thread holds the shared part, which outlives this object while the thread ends.
  Status started =
      start_detached([shared = shared_, settings = settings_,
                      job = std::move(job)]() mutable { serve(shared, settings, std::move(job)); },
                     settings_.stack_size);
  if (!started) {
    std::lock_guard lock(shared_->mutex);
    --shared_->alive;
    shared_->ended_cv.notify_all();
  }
  return started;
}

void ConnectionThreads::stop() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->job_cv.notify_all();
  shared_->ended_cv.wait(lock, [&] { return shared_->alive == 0; });
}

std::size_t ConnectionThreads::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->alive;
}

std::size_t ConnectionThreads::waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->waiting - shared_->jobs.size();
}

}  // namespace lumo::http
