/*
 * Starts a detached thread. If std::thread throws system_error, it reports the error's message and
 * OS code, then ends the process.
 */
#include "thread_spawn.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace lumo {

void spawn_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    const std::string reason =
        error.code().message() + " (os error " + std::to_string(error.code().value()) + ")";
    std::fprintf(stderr, "failed to spawn thread: %s\n", reason.c_str());
    // _Exit does not flush stdio streams, so the message is flushed first to be sure it is
    // written.
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace lumo
