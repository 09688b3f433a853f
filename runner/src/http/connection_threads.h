// The threads that serve a connection for the length of one request with blocking calls: request
// bodies, files, streams and answers a slow client does not take at once. A thread whose job has
// ended waits a short while for the next one before it ends, so a run of such requests reuses a
// few threads instead of starting one each. There is always a thread for a new job: when none is
// waiting, a new one starts. Internal to the HTTP facility.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "result.h"

namespace lumo::http {

class ConnectionThreads {
 public:
  struct Settings {
    std::size_t stack_size = 1024 * 1024;
    std::size_t most_waiting = 16;         // threads kept waiting at once; more end at once
    std::chrono::milliseconds wait{2000};  // how long a thread waits for the next connection
  };

  explicit ConnectionThreads(Settings settings);
  ~ConnectionThreads();  // stop()
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `job` on a waiting thread, or on a new one when none waits. An error when no thread
  // could start (the job is then dropped without running).
  Status run(std::function<void()> job);

  // Ends the waiting threads and waits until every thread has ended, the busy ones once their
  // job returns. Jobs handed over afterwards are refused.
  void stop();

  // Threads alive: busy and waiting.
  std::size_t threads() const;
  // Threads waiting for a job that none has been handed yet.
  std::size_t waiting() const;

  struct Shared;

 private:
  Settings settings_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumo::http
