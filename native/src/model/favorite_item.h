// One pinned path of the favorites list.
#pragma once

#include <string>

namespace lumo {

struct FavoriteItem {
  std::string name;
  std::string path;
  bool is_dir = false;

  bool operator==(const FavoriteItem&) const = default;
};

}  // namespace lumo
