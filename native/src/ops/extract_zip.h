// Unpacking a ZIP archive into a folder on the card with the built-in reader, which checks the
// whole archive before anything is written and never lets an entry land outside the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"
#include "zip/zip_failure.h"

namespace lumo {

struct ExtractOptions {
  // The destination is an app folder: everything in it is made executable afterwards.
  bool make_executable = false;
};

struct ExtractOutcome {
  Status status;
  // What went wrong, for the status line; set whenever `status` is a failure.
  std::optional<ZipFailure> failure;
};

// Unpacks the archive into `destination` (made with its missing parents once the archive passed
// its checks), replacing files of the same names. An archive that cannot be read, holds an entry
// the reader refuses (an absolute name, a "..", a link whose target leaves the destination, an
// entry through or over a link on the card, a password, an unknown method) or more than the card
// has room for fails before anything is written; a damaged entry or a full card fails the run and
// leaves the old files as they were and no new ones.
ExtractOutcome extract_zip_archive(const std::filesystem::path& zip_path,
                                   const std::filesystem::path& destination,
                                   const ExtractOptions& options = {});

}  // namespace lumo
