#include "ops/extract_zip.h"

#include <system_error>
#include <vector>

#include "subprocess.h"
#include "zip/zip_archive.h"

namespace lumo {
namespace {

bool run_ok(const std::vector<std::string>& argv) {
  const Result<ProcessResult> result = run_process(argv);
  return result && result->success();
}

}  // namespace

ExtractOutcome extract_zip_archive(const std::filesystem::path& zip_path,
                                   const std::filesystem::path& destination,
                                   const ExtractOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);  // the steps below fail on their own

  ExtractOutcome outcome;
  Result<ZipArchive> archive = ZipArchive::open(zip_path);
  if (!archive) {
    outcome.status = archive.error();
    return outcome;
  }
  if (Status safe = archive->check_safety(); !safe) {
    outcome.status = std::move(safe);
    return outcome;
  }
  if (!options.unzip_program.empty() &&
      run_ok({options.unzip_program, "-o", zip_path.native(), "-d", destination.native()})) {
    outcome.unpacked_by_unzip = true;
  } else {
    outcome.status = archive->extract_to(destination);
  }
  if (outcome.status && options.make_executable) {
    (void)run_ok({"chmod", "-R", "+x", destination.native()});
  }
  return outcome;
}

}  // namespace lumo
