// Unpacking a ZIP archive into a folder on the card with the built-in reader, which checks the
// whole archive before anything is written and never lets an entry land outside the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fs/disk.h"
#include "result.h"
#include "zip/zip_failure.h"

namespace lumo {

struct ExtractOptions {
  // The destination is an app folder: everything in it is made executable afterwards (never
  // through a link).
  bool make_executable = false;
  // The storage root: a destination on it is reached beneath the root's handle, and a link on the
  // way that leads out of the root is refused (see OpFolders). Empty: reached by its own path.
  std::filesystem::path root{};
  // Every write, flush, close, rename and folder creation of the unpacking goes through this disk.
  Disk* disk = &real_disk();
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
