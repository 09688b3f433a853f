#include "paste.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "file_copy.h"
#include "fs/beneath.h"
#include "fs/copy_tree.h"
#include "fs/remove_tree.h"
#include "ops/op_folders.h"
#include "posix/errno_text.h"
#include "unique_fd.h"

namespace lumo {
namespace {

// Copies one item the way its kind asks: a folder (links followed at the top) with everything in
// it, a link kept as a link when the context says so, anything else as a file.
Status copy_item(const ItemPlace& from, int to_dir, const std::string& to_name,
                 const std::filesystem::path& shown, OpContext& context, CreatedItems& created) {
  const CopyRules rules = copy_rules(context);
  const CopyHooks hooks = copy_hooks(context, &created);
  struct stat own {};
  if (context.links_as_links &&
      ::fstatat(from.folder, from.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(own.st_mode)) {
    return copy_link_at(from.folder, from.name, to_dir, to_name, shown, rules, hooks);
  }
  struct stat st {};
  if (::fstatat(from.folder, from.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
    return copy_tree_at(from.folder, from.name, to_dir, to_name, shown, rules, hooks);
  return copy_file_at(from.folder, from.name, to_dir, to_name, shown, rules, hooks);
}

void note_failure(PasteOutcome& outcome, const Status& status) {
  ++outcome.failed;
  if (!outcome.first_error) outcome.first_error = status.error().message;
}

}  // namespace

PasteOutcome paste_paths(const std::vector<std::filesystem::path>& paths, ClipboardMode mode,
                         const std::filesystem::path& folder, OpContext& context) {
  PasteOutcome outcome;
  // The destination and every source's folder are reached once, before anything changes; all
  // that follows is relative to these handles.
  OpFolders folders(context.root, *context.disk);
  const Result<int> into = folders.folder(folder);
  std::vector<Result<ItemPlace>> places;
  places.reserve(paths.size());
  for (const auto& source : paths) places.push_back(folders.place(source));

  // A copy follows a link to the folder it names, so that folder must not hold the destination;
  // a cut moves the link itself, wherever it points.
  const int follow = mode == ClipboardMode::Copy ? 0 : O_NOFOLLOW;
  for (std::size_t i = 0; into && i < paths.size(); ++i) {
    if (!places[i] || !paths[i].has_filename()) continue;
    const UniqueFd item(::openat(places[i]->folder, places[i]->name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow));
    if (!item.valid()) continue;
    const Result<bool> inside = contains(item.get(), *into);
    if (inside && *inside) {
      outcome.refused = paths[i];
      return outcome;
    }
  }

  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::filesystem::path& source = paths[i];
    if (!source.has_filename()) {
      ++outcome.skipped;
      continue;
    }
    if (!places[i]) {
      // Gone before the paste: skipped; a folder that may not be reached (a link out of the root
      // on the way) is a failure.
      if (places[i].error().code == kOutsideRootCode)
        note_failure(outcome, places[i].error());
      else
        ++outcome.skipped;
      continue;
    }
    const ItemPlace& from = *places[i];
    struct stat st {};
    if (::fstatat(from.folder, from.name.c_str(), &st, 0) != 0) {
      ++outcome.skipped;
      continue;
    }
    if (!into) {
      note_failure(outcome, into.error());
      continue;
    }
    std::string name = from.name;
    const bool in_place = same_folder(from.folder, *into);
    CreatedItems created(*into, folder);

    if (mode == ClipboardMode::Copy) {
      if (in_place) name = copy_name_for(name).native();
      context.links_as_links = false;
      context.sync_each_file = false;
      if (Status status = copy_item(from, *into, name, folder / name, context, created); !status) {
        created.roll_back();
        note_failure(outcome, status);
      } else {
        ++outcome.pasted;
      }
      continue;
    }

    if (in_place ||
        context.disk->rename(from.folder, from.name.c_str(), *into, name.c_str()) == 0) {
      ++outcome.pasted;
      continue;
    }
    // The rename could not move it: copy with every file on the card before the source goes.
    context.links_as_links = true;
    context.sync_each_file = true;
    Status status = copy_item(from, *into, name, folder / name, context, created);
    if (status && context.disk->fsync(*into) != 0 && errno != EINVAL)
      status = os_error("flush", folder, errno);
    if (!status) {
      created.roll_back();
      note_failure(outcome, status);
      continue;
    }
    (void)remove_tree_at(from.folder, from.name, source.native(), OnRemoveError::GoOn);
    ++outcome.pasted;
  }
  context.links_as_links = false;
  context.sync_each_file = false;
  return outcome;
}

}  // namespace lumo
