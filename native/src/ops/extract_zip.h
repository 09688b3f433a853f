// Unpacking a ZIP archive into a folder on the card: the system's unzip first, the built-in reader
// when that fails, and never an entry that could land outside the folder.
#pragma once

#include <filesystem>
#include <string>

#include "result.h"

namespace lumo {

struct ExtractOptions {
  // The destination is an app folder: everything in it is made executable afterwards.
  bool make_executable = false;
  // The unzip program to try first; looked up in PATH when it has no "/". Empty: none.
  std::string unzip_program = "unzip";
};

struct ExtractOutcome {
  Status status;
  bool unpacked_by_unzip = false;
};

// Creates `destination` with its parents and unpacks the archive into it, replacing files of the
// same names. The archive is read by the built-in reader first; an archive it cannot read, or that
// holds an entry it would refuse (an absolute name, a "..", a link out of the destination, an
// entry under a link), is handed to nothing and fails. Otherwise `unzip -o` unpacks it and, when
// that fails, the built-in reader, which checks every entry's CRC. What was written before a
// failure stays.
ExtractOutcome extract_zip_archive(const std::filesystem::path& zip_path,
                                   const std::filesystem::path& destination,
                                   const ExtractOptions& options = {});

}  // namespace lumo
