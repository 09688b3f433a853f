// The kill lines the programs run after a self-update, by program name. The names can be replaced
// through LUMO_STOP_PROGRAMS (names separated by blanks), so tests stop stand-in processes and
// never the real programs running on the same machine.
#pragma once

#include <string>
#include <vector>

namespace lumo {

// `defaults`, or the plain names (letters, digits, ".", "_", "-") of LUMO_STOP_PROGRAMS when it is
// set; other words in it are left out.
std::vector<std::string> programs_to_stop(const std::vector<std::string>& defaults);

// "killall -9 <names, each quoted for the shell> 2>/dev/null || true" for `/bin/sh -c`.
std::string kill_line(const std::vector<std::string>& names);

}  // namespace lumo
