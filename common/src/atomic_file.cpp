/*
 * Writes a file so that it is replaced whole or not at all. The folder that holds the path (the
 * working folder when there is none) is opened as a directory, and replace_file is given that
 * descriptor and the bare file name, so the temporary file, syncs and rename all happen through
 * it. Every error is reworded with the full path.
 */
#include "atomic_file.h"

#include <fcntl.h>

#include <cerrno>

#include "fs/replace_beside.h"
#include "posix/errno_text.h"
#include "unique_fd.h"

namespace lumo {

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  if (!path.has_filename())
    return make_error("could not write " + path.string() + ": no file name");
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return os_error("could not write " + path.string() + ": open folder", errno);
  // replace_file's error code is kept, so the caller still sees the OS reason under the new
  // message.
  if (Status written = replace_file(dir.get(), path.filename().native(), contents, "write");
      !written)
    return os_error("could not write " + path.string(), written.error().code);
  return Status::success();
}

}  // namespace lumo
