// Adding the execute bits to a folder and everything below it, never through a link.
#pragma once

#include <filesystem>

#include "result.h"

namespace lumo {

// Like `chmod -R +x folder`, except that a link is never followed, the folder itself included: a
// folder that is a link is left alone, and links inside are skipped. The bits the process's umask
// holds are not added. Walks on a heap stack. Goes on past items it cannot change and reports the
// first failure.
Status make_tree_executable(const std::filesystem::path& folder);
// The same for the open folder `folder_fd` (not taken over) and everything below it.
Status make_tree_executable_at(int folder_fd);

}  // namespace lumo
