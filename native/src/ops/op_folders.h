// How the explorer's operations reach the folders they change. A folder whose path lies on the
// storage root is reached beneath the root's open handle one component at a time, following a link
// only to a folder that stays inside the root; a folder elsewhere (the explorer also browses past
// the card) is reached the same way from "/" or the working folder, links followed as the listing
// followed them. An operation reaches each folder once, before it changes anything there, and
// makes every change relative to that handle, so a folder swapped for a link in the meantime
// cannot send it to another place.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fs/beneath.h"
#include "fs/disk.h"
#include "result.h"
#include "unique_fd.h"

namespace lumo {

// An item as an operation reaches it: the open folder that holds it and its name there.
struct ItemPlace {
  int folder = -1;  // owned by the OpFolders that gave it
  std::string name;
};

class OpFolders {
 public:
  // `root` is the storage root; an empty one, or one that does not exist (a desktop without the
  // card), leaves every folder to be reached by its own path.
  explicit OpFolders(const std::filesystem::path& root, Disk& disk = real_disk());

  // The folder at `path`, reached on the first call and kept open for the rest of the operation;
  // with `create`, missing folders on the way are made through the disk. A link on the card that
  // leads out of the root fails with outside_root_error.
  Result<int> folder(const std::filesystem::path& path, bool create = false);
  // The folder holding `item` (reached as above) and the item's name; EINVAL for a path without a
  // final name.
  Result<ItemPlace> place(const std::filesystem::path& item);
  // The deepest folder that exists on the way to `path` and the names missing below it, reached
  // now (not kept), for a caller that makes the rest only once its checks passed.
  Result<ExistingPart> existing_part(const std::filesystem::path& path);

 private:
  struct Route {
    UniqueFd anchor;  // the folder the walk starts at when it is not the root
    int from = -1;    // the folder the walk starts at
    std::vector<std::string> names;
    LinkRule links = LinkRule::InsideRoot;
  };
  Result<Route> route_to(const std::filesystem::path& path);

  Disk* disk_;
  std::filesystem::path root_;
  UniqueFd root_fd_;
  std::map<std::string, UniqueFd> open_;
};

}  // namespace lumo
