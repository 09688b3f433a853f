// Removing a folder with everything in it, relative to an open parent folder, without ever
// following a link and without recursion: a chain of folders thousands deep is removed with a
// bounded number of open descriptors.
#pragma once

#include <cstdint>
#include <string>

#include "result.h"

namespace lumo {

enum class OnRemoveError {
  Stop,  // the first failure ends the removal
  GoOn,  // a failure is noted and the rest is still removed
};

struct TreeRemoval {
  std::uint64_t removed = 0;  // files, links and folders that are gone
  Status status{};            // the first failure
};

// Removes `name` inside the folder `parent_fd`: a folder with everything below it, anything else (a
// link, a file, a pipe) as itself. A link anywhere is removed as the link; what it points to stays.
// `shown` names the item in error texts. A folder removed half-way keeps what was not reached.
TreeRemoval remove_tree_at(int parent_fd, const std::string& name, const std::string& shown,
                           OnRemoveError on_error);

}  // namespace lumo
