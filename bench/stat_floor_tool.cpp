// stat_floor_tool <folder> <times>: reads the folder and makes one stat per visible entry, as every
// listing must, `times` over, and prints the CPU microseconds this took per entry: the kernel's
// part of a listing, beside which bench/runner_archive_memory.py puts the servers' figures.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <times>\n", argv[0]);
    return 2;
  }
  const int times = std::atoi(argv[2]);
  unsigned long entries = 0;
  unsigned long long total = 0;  // keeps the stat results alive
  const double start = cpu_seconds();
  for (int i = 0; i < times; ++i) {
    DIR* dir = ::opendir(argv[1]);
    if (dir == nullptr) {
      std::perror(argv[1]);
      return 1;
    }
    while (const dirent* ent = ::readdir(dir)) {
      if (ent->d_name[0] == '.') continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), ent->d_name, &st, 0) == 0) total += st.st_size;
      ++entries;
    }
    ::closedir(dir);
  }
  const double spent = cpu_seconds() - start;
  std::printf("%.4f\n", entries ? spent / static_cast<double>(entries) * 1e6 : 0.0);
  return total == ~0ULL ? 1 : 0;
}
