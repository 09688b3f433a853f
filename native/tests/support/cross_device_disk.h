// A disk on which moving an item to another folder fails as it does between two file systems
// (EXDEV), so a move takes its copy path, while the renames of the copy itself (a temporary file
// put in place) and every other call go through the FaultyDisk's own faults.
#pragma once

#include <cerrno>

#include "fs/disk.h"
#include "fs/replace_beside.h"

namespace lumo::test {

class CrossDeviceDisk : public FaultyDisk {
 public:
  int rename(int from_dir, const char* from, int to_dir, const char* to) override {
    if (!parse_temporary_name(from)) {
      errno = EXDEV;
      return -1;
    }
    return FaultyDisk::rename(from_dir, from, to_dir, to);
  }
};

}  // namespace lumo::test
