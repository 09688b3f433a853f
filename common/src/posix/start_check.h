// Whether a started child reached its program: a guard for the programs' subprocess starts
// against a hang of user-mode emulators, kept apart so the process code reads as process code.
//
// On a real kernel posix_spawn returns only once the child has replaced itself with the program,
// and these checks pass at once. Under a user-mode emulator (the ARM builds' tests run under
// qemu-user) it returns as soon as the child is forked, and a child forked while another thread
// of this process starts or ends can hang inside the emulator before it ever reaches the program.
// Such a child has run nothing of the program, so it is killed and started again.
#pragma once

#include <sys/types.h>

#include <functional>

namespace lumo {

// How often a start that hung this way is tried before it counts as failed.
inline constexpr int kStartAttempts = 3;

// Asks `done` every 2 ms until it says yes or a few seconds have passed; false on running out.
bool within_start_deadline(const std::function<bool()>& done);

// True once the child has started its program (or ended); false when it is still a copy of this
// process after a few seconds. A child that hung is still such a copy: its command line ends with
// this process's own (the emulator shows a process its own command line without the emulator's
// words in front).
bool reached_exec(pid_t pid);

}  // namespace lumo
