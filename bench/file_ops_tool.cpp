// The explorer's paste and delete as a command of their own, so bench/file_ops.sh can time them and
// read their peak memory side by side with cp and rm.
//   file_ops_tool copy <source> <destination folder>
//   file_ops_tool delete <path>
//   file_ops_tool sweep <card root>     (the start-up sweep for leftover temporaries)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fs/sweep.h"
#include "ops/delete_entries.h"
#include "ops/paste.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "copy") == 0) {
    lumo::OpContext context;
    const lumo::PasteOutcome outcome =
        lumo::paste_paths({argv[2]}, lumo::ClipboardMode::Copy, argv[3], context);
    if (outcome.first_error) std::fprintf(stderr, "%s\n", outcome.first_error->c_str());
    return outcome.pasted == 1 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "delete") == 0) {
    lumo::OpContext context;
    const lumo::DeleteOutcome outcome = lumo::delete_paths({argv[2]}, context);
    return outcome.failed == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "sweep") == 0) {
    const lumo::SweepDone done = lumo::sweep_temporaries(argv[2], std::chrono::system_clock::now());
    std::fprintf(stderr, "looked at %llu entries, removed %llu\n",
                 static_cast<unsigned long long>(done.looked_at),
                 static_cast<unsigned long long>(done.removed));
    return 0;
  }
  std::fprintf(stderr, "usage: file_ops_tool copy SRC DEST-FOLDER | delete PATH | sweep ROOT\n");
  return 2;
}
