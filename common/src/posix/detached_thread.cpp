/*
 * Starts a worker on a detached pthread. The callable is moved to the heap, its pointer passes
 * through pthread_create, and thread_entry takes it back and destroys it once the body returns.
 * The attributes live in an RAII holder, so every early return destroys them.
 * start_detached_or_exit uses the same start and ends the process when it fails.
 */
#include "posix/detached_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "posix/errno_text.h"

namespace lumo {
namespace {

void* thread_entry(void* arg) {
  // Owning the callable here means it is freed on the new thread once the body finishes.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() : rc_(::pthread_attr_init(&attr_)) {}
  ~ThreadAttributes() {
    // Only attributes that pthread_attr_init actually set up may be destroyed.
    if (rc_ == 0) ::pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  int init_result() const { return rc_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
  int rc_;
};

}  // namespace

Status start_detached(std::function<void()> body, std::size_t stack_size) {
  ThreadAttributes attr;
  if (attr.init_result() != 0) return os_error("cannot start thread", attr.init_result());
  ::pthread_attr_setdetachstate(attr.get(), PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    const int rc = ::pthread_attr_setstacksize(attr.get(), stack_size);
    if (rc != 0) return os_error("bad stack size", rc);
  }
  auto heap_body = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int rc = ::pthread_create(&thread, attr.get(), thread_entry, heap_body.get());
  if (rc != 0) return os_error("cannot start thread", rc);
  // Released only after pthread_create succeeded; on failure heap_body still owns the callable and
  // frees it on return.
  heap_body.release();  // the thread owns it now
  return Status::success();
}

void start_detached_or_exit(std::function<void()> body, std::size_t stack_size) {
  const Status started = start_detached(std::move(body), stack_size);
  if (started.ok()) return;
  std::fprintf(stderr, "failed to spawn thread: %s\n", errno_text(started.error().code).c_str());
  std::fflush(stderr);
  // _Exit skips atexit handlers and stdio flushing, hence the explicit fflush above.
  std::_Exit(101);
}

}  // namespace lumo
