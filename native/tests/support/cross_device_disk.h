// A disk on which moving an item to another folder by name fails as it does between two file
// systems (EXDEV), so a move takes its copy path, while the renames of the copy itself (relative
// to open folders) and every other call go through the FaultyDisk's own faults.
#pragma once

#include <fcntl.h>

#include <cerrno>

#include "fs/disk.h"

namespace lumo::test {

class CrossDeviceDisk : public FaultyDisk {
 public:
  int rename(int from_dir, const char* from, int to_dir, const char* to) override {
    if (from_dir == AT_FDCWD) {
      errno = EXDEV;
      return -1;
    }
    return FaultyDisk::rename(from_dir, from, to_dir, to);
  }
};

}  // namespace lumo::test
