#include "ops/self_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "ops/op_folders.h"
#include "posix/errno_text.h"
#include "stop_programs.h"
#include "subprocess.h"
#include "unique_fd.h"
#include "zip/zip_archive.h"

namespace lumo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDownloadFailed =
    "Tải gói cập nhật thất bại. Vui lòng kiểm tra kết nối Wi-Fi.";
constexpr std::uintmax_t kSmallestPackage = 100000;

void log_line(const std::string& line) {
  std::cerr << line << '\n' << std::flush;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Status run_shell_line(const std::string& line) {
  auto run = run_process({"/bin/sh", "-c", line});
  if (!run) return run.error();
  return Status::success();
}

// curl with HTTPS only, also after redirects, and the server's certificate checked.
bool download(const std::string& url, const fs::path& target) {
  if (url.rfind("https://", 0) != 0) return false;
  auto run =
      run_process({"curl", "-4", "-sL", "--proto", "=https", "--proto-redir", "=https",
                   "--connect-timeout", "10", "--max-time", "180", "-o", target.string(), url});
  if (!run || !run->success()) return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(target, ec);
  return !ec && size >= kSmallestPackage;
}

// A download cut short can still hold whole entries; only a package that ends with its end
// record (and nothing after its comment) is complete.
bool ends_with_end_record(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size < 22) return false;
  const std::streamoff tail = std::min<std::streamoff>(size, 22 + 65535);
  std::string bytes(static_cast<std::size_t>(tail), '\0');
  in.seekg(size - tail);
  if (!in.read(bytes.data(), tail)) return false;
  for (std::size_t at = bytes.size() - 22 + 1; at-- > 0;) {
    if (bytes.compare(at, 4, "PK\x05\x06") != 0) continue;
    const std::size_t comment = static_cast<unsigned char>(bytes[at + 20]) |
                                static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 21]))
                                    << 8;
    if (at + 22 + comment == bytes.size()) return true;
  }
  return false;
}

bool needs_exec_mode(const std::string& target_text) {
  return target_text.find("/bin/") != std::string::npos ||
         (target_text.size() >= 3 && target_text.compare(target_text.size() - 3, 3, ".sh") == 0);
}

}  // namespace

fs::path update_package_path(const DevicePaths& device) {
  return device.temp_folder / "lumo-file-update.zip";
}

fs::path choose_install_folder(const DevicePaths& device) {
  std::error_code ec;
  const fs::path& app = device.app_folder;
  if (fs::exists(app, ec)) return app;
  fs::path here = fs::current_path(ec);
  return ec ? fs::path(".") : here;
}

std::optional<std::string> update_entry_target(std::string_view stored_name) {
  if (stored_name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!stored_name.empty() && stored_name.front() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= stored_name.size()) {
    std::size_t slash = stored_name.find('/', start);
    if (slash == std::string_view::npos) slash = stored_name.size();
    const std::string_view part = stored_name.substr(start, slash - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::size_t skip = 0;
  if (parts.size() >= 2 && parts[0] == "Apps" && parts[1] == "lumo-file")
    skip = 2;
  else if (!parts.empty() && parts[0] == "lumo-file")
    skip = 1;
  if (parts.size() == skip) return std::nullopt;
  std::string target;
  for (std::size_t i = skip; i < parts.size(); ++i) {
    if (!target.empty()) target += '/';
    target += parts[i];
  }
  return target;
}

unsigned unpack_percent(std::size_t index, std::size_t count) {
  if (count == 0) return 55;
  const float fraction = static_cast<float>(index) / static_cast<float>(count) * 35.0f;
  return 55u + static_cast<unsigned>(fraction);
}

Status install_update_package(const SelfUpdateRequest& request, const UpdateProgress& progress) {
  progress("Bắt đầu tải bản cập nhật...", 10);
  remove_quietly(request.package_path);
  log_line("[Updater] Downloading from: " + request.download_url);
  if (!download(request.download_url, request.package_path)) {
    remove_quietly(request.package_path);
    return make_error(std::string(kDownloadFailed));
  }
  progress("Đang kiểm tra gói và giải nén...", 55);
  log_line("[Updater] Extracting to " + request.install_folder.string());

  {
    UniqueFd probe(::open(request.package_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe.valid()) {
      return make_error("Không thể mở file cập nhật: " + errno_description(errno));
    }
  }
  auto archive = ZipArchive::open(request.package_path);
  if (!archive) return make_error("Gói zip hỏng: " + archive.error().message);
  if (!ends_with_end_record(request.package_path))
    return make_error("Gói zip hỏng: the package ends before its central directory");

  const ZipPlacement placement = [](const ZipEntry& entry) {
    return update_entry_target(entry.name);
  };
  // The whole package is read and checked before the first byte is written, so a damaged or
  // cut-off package leaves the installation as it was.
  if (ZipStatus tested = archive->test(placement); !tested)
    return make_error("Gói zip hỏng: " + tested.error().message);

  // Nothing in the way: a folder where a file goes would stop the run halfway.
  std::optional<fs::path> in_the_way;
  const ZipStatus listed = archive->for_each_entry([&](const ZipEntry& entry) {
    const std::optional<std::string> target = update_entry_target(entry.name);
    if (!target || entry.kind == ZipEntryKind::folder) return true;
    const fs::path path = request.install_folder / *target;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) in_the_way = path;
    return !in_the_way;
  });
  if (!listed) return make_error("Gói zip hỏng: " + listed.error().message);
  if (in_the_way)
    return make_error("Không thể tạo file " + in_the_way->string() + ": Is a directory");

  // Unpacked straight into the installation: the reader checks the package against what is there
  // (links included), writes every file under a temporary name beside its final one and renames
  // them into place only once all of them are complete and flushed, so a full card or a damaged
  // entry leaves the old programs as they were.
  ZipExtractOptions options;
  options.placement = placement;
  options.sync_files = true;
  // Programs and scripts are made runnable whatever modes the package stored.
  options.file_mode = [&](const std::string& target, unsigned stored) {
    return needs_exec_mode((request.install_folder / target).string()) ? 0755u : stored;
  };
  options.progress = [&](std::size_t index, std::size_t count) {
    if (index % 5 == 0) progress("Đang ghi dữ liệu mới...", unpack_percent(index, count));
  };
  options.disk = request.disk;
  // The installation is reached once, beneath the storage root; the reader makes what is missing
  // of it below that handle.
  OpFolders folders(request.root);
  Result<ExistingPart> start = folders.existing_part(request.install_folder);
  if (!start)
    return make_error("Lỗi giải nén " + request.install_folder.string() + ": " +
                      start.error().message);
  if (ZipStatus unpacked = archive->extract_into(start->folder.get(), start->missing, options);
      !unpacked) {
    const ZipFailure& failure = unpacked.failure();
    const std::optional<std::string> target = update_entry_target(failure.entry);
    const fs::path failed = target ? request.install_folder / *target : request.install_folder;
    return make_error("Lỗi giải nén " + failed.string() + ": " + failure.detail);
  }

  remove_quietly(request.package_path);
  const std::string folder = shell_quote(request.install_folder.string());
  (void)run_shell_line("chmod +x " + folder + "/bin/* " + folder +
                       "/launch.sh 2>/dev/null || true");
  return Status::success();
}

void restart_after_update() {
  (void)run_shell_line(kill_line(programs_to_stop({"lumo-file-runner", "lumo-file-runner64"})));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::fflush(nullptr);
  std::_Exit(42);
}

}  // namespace lumo
