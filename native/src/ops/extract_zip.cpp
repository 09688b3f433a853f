#include "ops/extract_zip.h"

#include "subprocess.h"
#include "zip/zip_archive.h"

namespace lumo {

ExtractOutcome extract_zip_archive(const std::filesystem::path& zip_path,
                                   const std::filesystem::path& destination,
                                   const ExtractOptions& options) {
  ExtractOutcome outcome;
  ZipFailure failure;
  Result<ZipArchive> archive = ZipArchive::open(zip_path, &failure);
  ZipStatus unpacked = archive ? archive->extract_to(destination) : ZipStatus(failure);
  if (!unpacked) {
    outcome.status = unpacked.error();
    outcome.failure = unpacked.failure();
    return outcome;
  }
  if (options.make_executable) {
    const Result<ProcessResult> chmod = run_process({"chmod", "-R", "+x", destination.native()});
    (void)chmod;  // an app that stays without execute bits is no reason to report a failure
  }
  return outcome;
}

}  // namespace lumo
