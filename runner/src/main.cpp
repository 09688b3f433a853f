// lumo-file-runner: the web portal on port 8866.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/sweep.h"
#include "http/server.h"
#include "install/install_record.h"
#include "local_ip.h"
#include "posix/detached_thread.h"
#include "request_worker.h"
#include "router.h"
#include "share/share_registry.h"
#include "startup/allocator_settings.h"
#include "startup/catalog_server.h"
#include "startup/launcher_repair.h"
#include "startup/runner_args.h"
#include "startup/start_version_record.h"
#include "web/runner_context.h"
#include "zip/zip_archive.h"

namespace {

constexpr int kWorkerCount = 4;
constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;

void print_line(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

int runner_main(int argc, char** argv) {
  const auto started = std::chrono::system_clock::now();
  lumo::tune_allocator();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  lumo::RunnerArgs settings = lumo::parse_runner_args(args, lumo::default_storage_root());
  const std::filesystem::path root = settings.storage_root;

  print_line(stdout,
             "[Lumo-File Runner] Starting on http://0.0.0.0:" + std::to_string(settings.port));

  lumo::relocate_misplaced_launcher(root);
  lumo::write_start_version_record(root);

  auto server = lumo::http::Server::bind("0.0.0.0", settings.port,
                                         lumo::http::ConnectionLimits::from_environment());
  if (!server) {
    print_line(stderr, "[Lumo-File Runner] Failed to bind server: " + server.error().message);
    return 1;
  }

  auto share_registry = std::make_shared<lumo::ShareRegistry>();
  auto install_status = std::make_shared<lumo::InstallStatus>();

  std::string local_ip = lumo::detect_local_ip();
  print_line(stdout, "[Lumo-File Runner] Local network URL: http://" + local_ip + ":" +
                         std::to_string(settings.port));

  lumo::RunnerContext context;
  context.storage_root = root;
  context.share_registry = share_registry;
  context.install_status = install_status;
  context.local_ip = local_ip;
  context.server = server->get();
  context.port = settings.port;
  if (auto catalog_server = lumo::load_catalog_server()) {
    context.catalog_server = std::move(*catalog_server);
  } else {
    print_line(stderr,
               "[Lumo-File Runner] Catalog server not used: " + catalog_server.error().message);
  }

  // An upload reads its body on its own connection's thread, however slowly it comes, so the
  // workers stay free for the short requests.
  (*server)->handle_bodies_on_connections(
      [context](lumo::http::Request& request) { lumo::handle_request(request, context); });
  for (int i = 0; i < kWorkerCount; ++i) {
    auto started =
        lumo::start_detached([context]() { lumo::request_worker(context); }, kWorkerStack);
    if (!started) {
      print_line(stderr, "[Lumo-File Runner] Failed to start worker: " + started.error().message);
    }
  }

  // Uploads cut short by a kill or a power cut left their temporary files wherever they were going;
  // one walk of the card removes those of ended runs, beside the requests.
  auto swept = lumo::start_detached(
      [root, started]() {
        const lumo::SweepDone done = lumo::sweep_temporaries(root, started);
        if (done.removed > 0)
          print_line(stdout, "[Lumo-File Runner] Removed " + std::to_string(done.removed) +
                                 " leftover temporary files");
      },
      kWorkerStack);
  if (!swept)
    print_line(stderr, "[Lumo-File Runner] Leftover sweep not started: " + swept.error().message);

  // The server lives as long as the process; the workers never end.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(3600));
}

}  // namespace

int main(int argc, char** argv) {
  lumo::load_time_zone_once();
  return runner_main(argc, argv);
}
