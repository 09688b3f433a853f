// organize_plan_tool <folder> <card root>: Smart Organize's planning of one folder as a program,
// so bench/organize_plan.sh can time it beside `ls -l` of the same folder.
#include <cstdio>

#include "ops/organize.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <card root>\n", argv[0]);
    return 2;
  }
  const lumo::OrganizePlan plan = lumo::plan_organize(argv[1], argv[2]);
  std::printf("%zu moves, %zu junk\n", plan.moves.size(), plan.junk.size());
  return 0;
}
