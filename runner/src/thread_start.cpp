/*
 * Starts detached POSIX threads with a chosen stack size. The callable is moved to the heap and
 * its ownership passes to the new thread, whose entry function runs it and then deletes it. No
 * thread handle is returned, so callers cannot join the thread.
 */
#include "thread_start.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace lumo {
namespace {

void* thread_entry(void* arg) {
  // The unique_ptr deletes the callable once it returns; if it throws, the exception leaves the
  // thread entry.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Status start_detached_thread(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return make_error("pthread_attr_init failed");
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthread_attr_setstacksize refuses sizes below the system minimum, and that error code becomes
  // the message.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return make_error(std::string("bad stack size: ") + std::strerror(rc));
  }
  // Kept on the heap because the parameter `body` ends with this call while the thread may still
  // run.
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t thread;
  rc = pthread_create(&thread, &attr, thread_entry, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so nothing else will free the callable.
    delete heap_body;
    return make_error(std::string("cannot start thread: ") + std::strerror(rc));
  }
  return Status::success();
}

}  // namespace lumo
