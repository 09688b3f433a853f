// ZIP archives of whole folders, written to any byte sink: a socket stream for the file API, a
// temporary file for share links. One walker serves both; every entry gets the same options
// (DEFLATE level 6, dated 1980-01-01 00:00:00, modes 0o100644 / 0o40755, UTF-8 names). Entries are
// compressed on helper threads, one per core up to four, ahead of the entry being sent, within a
// fixed window of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "result.h"

namespace lumo {

// A single entry can hold at most this many bytes (no ZIP64 for entries).
inline constexpr std::uint64_t kMaxZipEntrySize = 4294967295ULL;

// Where the bytes of an archive go, in order.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual Status write(const void* data, std::size_t size) = 0;
};

// Writes to an open file descriptor (not owned), retrying short writes.
class FdArchiveSink : public ArchiveSink {
 public:
  explicit FdArchiveSink(int fd) : fd_(fd) {}
  Status write(const void* data, std::size_t size) override;

 private:
  int fd_;
};

// One item met by the walker.
struct FolderItem {
  std::string entry_name;  // relative to the base, UTF-8, "/" separated; folders end in "/"
  int dir_fd = -1;         // the folder holding the item, open while the visitor runs
  std::string name;        // the item's name in that folder
  bool is_dir = false;
  std::uint64_t size = 0;  // file length at the time of the walk (links followed)
};

using FolderVisitor = std::function<Status(const FolderItem&)>;

// Walks `dir` depth-first in listing order, hidden names included, links followed, on a heap stack
// with a bounded number of open folders, so no depth of folders can exhaust the thread's stack or
// the descriptors. A folder already open on the current branch (a link cycle) is skipped. Items
// that are neither files nor folders (dangling links, devices, pipes, sockets) are skipped. Entry
// names are relative to `base`, which is `dir` or a folder holding it. The first error (unreadable
// folder or entry, or the visitor's) ends the walk.
Status walk_folder(const std::filesystem::path& dir, const std::filesystem::path& base,
                   const FolderVisitor& visitor);

// Walks the folder without writing anything and reports what would make an archive of it fail: a
// folder that cannot be listed, a file that cannot be opened, a file too large for an entry. Lets a
// streamed archive fail before its reply headers went out.
Status check_folder_archivable(const std::filesystem::path& folder);

// A ZIP writer over a sink. Not thread-safe; one per archive. Entries may reach the sink after the
// call that added them returned (an error then comes from a later call or from finish()).
class ZipWriter {
 public:
  static Result<std::unique_ptr<ZipWriter>> open(ArchiveSink& sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Status add_directory(const std::string& entry_name);
  // Streams the file's bytes into a new entry, up to the end of the file however long it has grown
  // since it was listed (the entry's length follows the data). A file that ends before the length
  // it had when the entry started fails, as does one over kMaxZipEntrySize.
  Status add_file(const std::string& entry_name, const std::filesystem::path& path);
  // The same from a file already open for reading; `shown` names it in error texts.
  Status add_file(const std::string& entry_name, int fd, const std::string& shown);
  // Writes the central directory and the end record.
  Status finish();

  struct Impl;

 private:
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Adds every item below `dir` (entry names relative to `base`) to the writer.
Status add_dir_to_zip(ZipWriter& writer, const std::filesystem::path& dir,
                      const std::filesystem::path& base);

// The whole archive run: open a writer on the sink, add the folder's contents at the top level,
// finish. On an error the sink holds an unusable partial archive.
Status write_folder_zip(const std::filesystem::path& folder, ArchiveSink& sink);

}  // namespace lumo
