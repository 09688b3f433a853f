#include "paste.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "copy_tree.h"
#include "file_copy.h"
#include "fs/beneath.h"
#include "model/path_rules.h"
#include "posix/errno_text.h"
#include "remove_tree.h"
#include "unique_fd.h"

namespace lumo {
namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path result = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : result;
}

bool same_item(const std::filesystem::path& a, const std::filesystem::path& b) {
  return same_path(a, b) || resolved(a) == resolved(b);
}

// Copies one item the way its kind asks: a folder (links followed at the top) with everything in
// it, a link kept as a link when the context says so, anything else as a file.
Status copy_item(const std::filesystem::path& source, const std::filesystem::path& destination,
                 OpContext& context, CreatedItems& created) {
  struct stat own {};
  if (context.links_as_links && ::lstat(source.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    return copy_link_to(source, destination, context, &created);
  }
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return copy_dir_recursive(source, destination, context, &created);
  }
  return copy_file_to(source, destination, context, &created);
}

void note_failure(PasteOutcome& outcome, const Status& status) {
  ++outcome.failed;
  if (!outcome.first_error) outcome.first_error = status.error().message;
}

}  // namespace

PasteOutcome paste_paths(const std::vector<std::filesystem::path>& paths, ClipboardMode mode,
                         const std::filesystem::path& folder, OpContext& context) {
  PasteOutcome outcome;
  // A copy follows a link to the folder it names, so that folder must not hold the destination;
  // a cut moves the link itself, wherever it points.
  const auto is_folder = [mode](const std::filesystem::path& source) {
    struct stat st {};
    const int got =
        mode == ClipboardMode::Copy ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st);
    return got == 0 && S_ISDIR(st.st_mode);
  };
  for (const auto& source : paths) {
    if (source.has_filename() && is_folder(source) && contains(source, folder)) {
      outcome.refused = source;
      return outcome;
    }
  }

  for (const auto& source : paths) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !source.has_filename()) {
      ++outcome.skipped;
      continue;
    }
    std::filesystem::path destination = folder / source.filename();
    const bool in_place = same_item(destination, source);
    CreatedItems created;

    if (mode == ClipboardMode::Copy) {
      if (in_place) destination = folder / copy_name_for(source);
      context.links_as_links = false;
      context.sync_each_file = false;
      if (Status status = copy_item(source, destination, context, created); !status) {
        created.roll_back();
        note_failure(outcome, status);
      } else {
        ++outcome.pasted;
      }
      continue;
    }

    if (in_place || context.move_rename(source.c_str(), destination.c_str()) == 0) {
      ++outcome.pasted;
      continue;
    }
    // The rename could not move it: copy with every file on the card before the source goes.
    context.links_as_links = true;
    context.sync_each_file = true;
    Status status = copy_item(source, destination, context, created);
    if (status) {
      const UniqueFd folder_fd(
          ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (folder_fd.valid() && context.disk->fsync(folder_fd.get()) != 0 && errno != EINVAL)
        status = os_error("flush", folder, errno);
    }
    if (!status) {
      created.roll_back();
      note_failure(outcome, status);
      continue;
    }
    (void)remove_entry(source);
    ++outcome.pasted;
  }
  context.links_as_links = false;
  context.sync_each_file = false;
  return outcome;
}

}  // namespace lumo
