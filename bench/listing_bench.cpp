// Listing a folder of 10,000 items (ROMs with and without saves, saves, small text files, pictures
// and folders) with list_directory, against `ls -l` of the same folder in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device_paths.h"
#include "model/directory_listing.h"
#include "subprocess.h"

namespace {

namespace fs = std::filesystem;

// Built once per process; removed at exit.
class Fixture {
 public:
  // Per 20 items: 8 ROMs, 6 saves (4 .sav, 2 .srm), 4 text files, 1 folder and 1 .png; over 10,000
  // items, 4,000 ROMs, 3,000 saves, 2,000 text files, 500 folders and 500 pictures.
  Fixture() {
    std::string templ = (fs::temp_directory_path() / "lumo-listing-XXXXXX").native();
    root_ = ::mkdtemp(templ.data());
    folder_ = root_ / "Roms" / "Mixed";
    fs::create_directories(folder_);
    const char* rom_ext[] = {"gba", "sfc", "nes", "zip", "gb"};
    const std::string text = "first line\r\nsecond line\nthird\n[core]\nkey = value\n";
    for (int i = 0; i < 10000; ++i) {
      const std::string stem = "Item " + std::to_string(i);
      const int slot = i % 10;
      if (slot < 4) {
        // The extension comes from i % 5: item 12 has slot 2 and becomes "Item 12.nes".
        write(stem + "." + rom_ext[i % 5], "rom");
      } else if (slot < 7) {
        write(stem + (slot == 6 ? ".srm" : ".sav"), "save");
      } else if (slot < 9) {
        write(stem + ".txt", text);
      } else if (i % 20 == 9) {
        fs::create_directory(folder_ / stem);
      } else {
        write(stem + ".png", "png");
      }
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& folder() const { return folder_; }

 private:
  void write(const std::string& name, const std::string& contents) {
    // Binary mode writes the bytes as given, with no newline translation.
    std::ofstream(folder_ / name, std::ios::binary) << contents;
  }
  fs::path root_;
  fs::path folder_;
};

// Built on the first call, which each benchmark makes before its timed loop, so creating the
// 10,000 files is never timed.
const Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_ListDirectory(benchmark::State& state) {
  // The two Args run list_directory in view modes 0 and 1.
  const auto mode = static_cast<lumo::ViewMode>(state.range(0));
  const std::vector<lumo::FavoriteItem> favorites = {
      {"Pinned", (fixture().folder() / "Item 1.sfc").native(), false},
      {"GBA", "/mnt/SDCARD/Roms/GBA", true},
  };
  std::size_t rows = 0;
  for (auto _ : state) {
    // read_device_paths is called in every iteration, so its environment reads are part of the
    // timed cost.
    auto entries = lumo::list_directory(fixture().folder(), mode, favorites,
                                        lumo::read_device_paths().sd_card);
    rows = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  // The row count from the last iteration.
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListDirectory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LsLong(benchmark::State& state) {
  lumo::ProcessOptions options;
  options.discard_stdout = true;
  const std::vector<std::string> argv = {"ls", "-l", fixture().folder().native()};
  for (auto _ : state) {
    auto result = lumo::run_process(argv, options);
    if (!result || !result->success()) state.SkipWithError("ls -l failed");
  }
}
// Real time is used because the work happens in a child process, whose CPU time this process's
// clock would not include.
BENCHMARK(BM_LsLong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
