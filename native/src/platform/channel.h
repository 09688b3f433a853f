// An unbounded first-in first-out queue with many senders and one receiver that never waits.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumo {

template <typename T>
class Channel {
 public:
  void send(T value) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(value));
  }
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  std::deque<T> queue_;
};

template <typename T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

}  // namespace lumo
