#include "ops/extract_zip.h"

#include "fs/beneath.h"
#include "fs/make_executable.h"
#include "ops/op_folders.h"
#include "zip/zip_archive.h"

namespace lumo {

ExtractOutcome extract_zip_archive(const std::filesystem::path& zip_path,
                                   const std::filesystem::path& destination,
                                   const ExtractOptions& options) {
  ExtractOutcome outcome;
  const auto failed = [&outcome](const ZipStatus& status) {
    outcome.status = status.error();
    outcome.failure = status.failure();
    return outcome;
  };
  ZipFailure failure;
  Result<ZipArchive> archive = ZipArchive::open(zip_path, &failure);
  if (!archive) return failed(ZipStatus(failure));
  // The destination is reached once, beneath the storage root: the deepest part of it that exists
  // now; the reader makes the rest below that handle once the archive passed its checks.
  OpFolders folders(options.root);
  Result<ExistingPart> start = folders.existing_part(destination);
  if (!start) {
    return failed(
        zip_failure(ZipFault::write_failed, "", start.error().message, start.error().code));
  }
  ZipExtractOptions unpack;
  unpack.disk = options.disk;
  if (ZipStatus unpacked = archive->extract_into(start->folder.get(), start->missing, unpack);
      !unpacked)
    return failed(unpacked);
  if (options.make_executable) {
    // The folder the reader just filled, from the same handle and through no link. An app that
    // stays without execute bits is no reason to report a failure.
    if (auto placed = open_beneath(start->folder.get(), start->missing, LinkRule::Never, false))
      (void)make_tree_executable_at(placed->get());
  }
  return outcome;
}

}  // namespace lumo
