// zip_extract_tool <archive> <destination>: the built-in ZIP reader's extraction as a program, so
// benchmarks can time it and measure its memory beside `unzip -o`.
#include <cstdio>

#include "zip/zip_archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <archive> <destination>\n", argv[0]);
    return 2;
  }
  lumo::load_time_zone_once();  // as both programs do at start
  auto archive = lumo::ZipArchive::open(argv[1]);
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().message.c_str());
    return 1;
  }
  const lumo::ZipStatus done = archive->extract_to(argv[2]);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
