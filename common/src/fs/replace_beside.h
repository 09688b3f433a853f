// Writing a file so that its name only ever holds a complete file: the bytes go to a temporary
// file in the same folder, which is flushed, renamed over the final name and the folder flushed.
// A failure at any step removes the temporary file and leaves what had that name as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fs/disk.h"
#include "result.h"
#include "unique_fd.h"

namespace lumo {

// A fresh hidden name for a temporary item of this program: ".lumo-<kind>-<pid>-<16 hex digits>".
// `kind` is lower-case letters ("upload", "copy", "unpack", ...). The start-up sweep finds stale
// ones by this form.
std::string temporary_name(std::string_view kind);
// The same form with the 16 hex digits given: for a run that names many items and would rather
// work each name out again than keep it.
std::string temporary_name(std::string_view kind, std::uint64_t digits);
// Random digits for temporary_name.
std::uint64_t temporary_digits();

// The temporary names of one run's items, in temporary_name's form: the process and a random
// start are worked out once, and each name counts on from the one before.
class TemporaryNames {
 public:
  explicit TemporaryNames(std::string_view kind);
  std::string next();
  // The name with the digits given: for a run that names many items and would rather work each
  // name out again than keep it.
  std::string name(std::uint64_t digits) const;

 private:
  std::string prefix_;  // ".lumo-<kind>-<pid>-"
  std::uint64_t digits_;
};

struct TemporaryName {
  std::string kind;
  pid_t owner = 0;  // 0 for the older ".lumo-upload-<hex>" form, which named no process
};
// The parts of a name made by temporary_name (or the older upload form); nothing for any other.
std::optional<TemporaryName> parse_temporary_name(std::string_view name);

enum class Flush {
  Always,         // the file is flushed before the rename: on the card before it has its name
  WhenReplacing,  // only when it replaces an existing file (a new copy of a file that is kept)
};

// A file being written beside its final name. The folder descriptor must stay open until commit.
class Replacement {
 public:
  // Creates the temporary file in `dir_fd` with `create_mode` (before the umask).
  static Result<Replacement> begin(int dir_fd, std::string name, std::string_view kind,
                                   mode_t create_mode, Disk& disk = real_disk());
  // The same, named by a run's `names`.
  static Result<Replacement> begin(int dir_fd, std::string name, TemporaryNames& names,
                                   mode_t create_mode, Disk& disk = real_disk());

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  int fd() const { return file_.get(); }
  Disk& disk() const { return *disk_; }
  const std::string& temp_name() const { return temp_; }
  Status write(const void* data, std::size_t size);
  Status write(std::string_view data) { return write(data.data(), data.size()); }

  // Puts the file in place under its name. With `mode` the file gets those permission bits;
  // without, a file already there gives it its permission bits and, where allowed, its owner and
  // group, and a new one keeps the mode it was created with. A link there is replaced as the link
  // (never written through); a folder there is an error (EISDIR). A hard link to the old file keeps
  // the old content: replacing by rename cannot keep hard links. `name_was_free`: the caller found
  // nothing under the name just before begin, and commit takes that instead of looking again.
  Status commit(Flush flush = Flush::Always, std::optional<mode_t> mode = std::nullopt,
                bool name_was_free = false);

 private:
  Replacement(int dir_fd, std::string name, std::string temp, UniqueFd file, Disk& disk)
      : dir_fd_(dir_fd),
        name_(std::move(name)),
        temp_(std::move(temp)),
        file_(std::move(file)),
        disk_(&disk) {}
  Error failure(std::string_view step, int err) const;

  int dir_fd_;
  std::string name_;
  std::string temp_;  // empty once renamed or given up
  UniqueFd file_;
  Disk* disk_;
};

// The whole of `contents` as the file `name` in the folder `dir_fd`, by Replacement.
Status replace_file(int dir_fd, const std::string& name, std::string_view contents,
                    std::string_view kind, Disk& disk = real_disk());

}  // namespace lumo
