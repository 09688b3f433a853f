// ZipArchive::extract_to: checks the whole archive against the card, then writes every file under
// a temporary name through folder handles opened one component at a time without following links,
// and puts them in place only once all of them were read whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fs/beneath.h"
#include "fs/replace_batch.h"
#include "fs/spill_log.h"
#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "posix/process_umask.h"
#include "utf8_locale.h"
#include "zip/archive_stream.h"
#include "zip/zip_archive.h"
#include "zip/zip_check.h"
#include "zip/zip_on_card.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

bool is_full(int code) {
  return code == ENOSPC || code == EDQUOT;
}

ZipFailure write_failure(const std::string& entry, const std::string& what, int code) {
  return zip_failure(is_full(code) ? ZipFault::card_full : ZipFault::write_failed, entry,
                     what + ": " + errno_description(code), code);
}

// The folders below the destination, opened by name from the destination's handle one component
// at a time (open_folder_below). Missing ones are created (and noted in the run's folder log, so a
// failed run can take them away again); a link where a folder is expected fails the open (ELOOP or
// ENOTDIR), so nothing is ever written through a link. The chain of folders last used stays open,
// so moving to a sibling folder opens one folder. Of the folders reached, only the most recent few
// thousand are remembered (their numbers, and whether this run made them): forgetting one costs a
// look at the card, never a wrong answer.
class FolderWalker {
 public:
  FolderWalker(int root_fd, Disk& disk, SpillLog& log)
      : root_fd_(root_fd), disk_(disk), log_(log) {}

  Result<int> folder(const std::string& rel, bool create) {
    if (rel.empty()) return root_fd_;
    if (!chain_.empty() && chain_.back().path == rel) return chain_.back().fd.get();
    // Keep the open folders that are ancestors of `rel` (or `rel` itself).
    while (!chain_.empty()) {
      const std::string& path = chain_.back().path;
      if (rel.size() > path.size() && rel.compare(0, path.size(), path) == 0 &&
          rel[path.size()] == '/')
        break;
      chain_.pop_back();
    }
    std::size_t start = chain_.empty() ? 0 : chain_.back().path.size() + 1;
    while (start <= rel.size()) {
      std::size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      const std::string part = rel.substr(start, slash - start);
      std::string path = rel.substr(0, slash);
      const int parent = chain_.empty() ? root_fd_ : chain_.back().fd.get();
      bool made = false;
      Result<UniqueFd> next = open_folder_below(parent, part, create, disk_, &made);
      if (!next) {
        const bool creating = next.error().message.starts_with("create");
        return make_error((creating ? "create folder " : "open folder ") + path, next.error().code);
      }
      if (made) {
        if (Status noted = log_.append(kCreatedRecord + path); !noted) {
          // Not noted, so not left behind either.
          (void)::unlinkat(parent, part.c_str(), AT_REMOVEDIR);
          return noted.error();
        }
      }
      remember(path, made);
      chain_.push_back({std::move(path), std::move(*next)});
      start = slash + 1;
    }
    return chain_.back().fd.get();
  }

  // A number for the folder `rel` (0: the destination itself), the same for as long as the folder
  // is remembered; a folder forgotten and reached again gets a new one.
  std::uint32_t number_of(const std::string& rel) {
    if (rel.empty()) return 0;
    return remember(rel, false).number;
  }

  // True when this run made the folder: nothing in it can be replaced.
  bool made_by_this_run(const std::string& rel) const {
    const auto it = known_.find(rel);
    return it != known_.end() && it->second.made;
  }

  // Removes the folders this run created, deepest first, as far as they are empty.
  void remove_created() {
    chain_.clear();
    known_.clear();
    std::string record;
    for (std::uint64_t at = log_.end();;) {
      Result<bool> read = log_.previous(at, record);
      if (!read || !*read) break;
      if (record.starts_with(kCreatedRecord))
        (void)::unlinkat(root_fd_, record.c_str() + 1, AT_REMOVEDIR);
    }
  }

  static constexpr char kCreatedRecord = 'c';

 private:
  struct Known {
    std::uint32_t number;
    bool made;
  };
  static constexpr std::size_t kMostKnown = 4096;

  const Known& remember(const std::string& path, bool made) {
    auto it = known_.find(path);
    if (it != known_.end()) return it->second;
    if (known_.size() >= kMostKnown) known_.clear();
    return known_.emplace(path, Known{next_number_++, made}).first->second;
  }

  struct Open {
    std::string path;
    UniqueFd fd;
  };
  int root_fd_;
  Disk& disk_;
  SpillLog& log_;
  std::vector<Open> chain_;
  std::unordered_map<std::string, Known> known_;
  std::uint32_t next_number_ = 1;
};

// The destination with the parents this run had to make, removed again when the run fails or
// unpacks nothing.
class Destination {
 public:
  static Result<Destination> make(DirHandle base, std::vector<std::string> missing, Disk& disk) {
    Destination out(std::move(base));
    std::optional<DirHandle> current;
    for (const std::string& name : missing) {
      const int parent = current ? current->fd() : out.base_.fd();
      Result<UniqueFd> made = open_folder_below(parent, name, true, disk);
      if (!made) return make_error("create folder " + name, made.error().code);
      out.created_.push_back(out.created_.empty() ? name : out.created_.back() + "/" + name);
      Result<DirHandle> next = DirHandle::adopt(made->release());
      if (!next) return next.error();
      current = std::move(*next);
    }
    if (current) out.root_ = std::move(*current);
    return out;
  }

  int fd() const { return root_ ? root_->fd() : base_.fd(); }
  void keep() { created_.clear(); }
  void remove_created() {
    root_.reset();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
      (void)::unlinkat(base_.fd(), it->c_str(), AT_REMOVEDIR);
    created_.clear();
  }

 private:
  explicit Destination(DirHandle base) : base_(std::move(base)) {}
  DirHandle base_;
  std::optional<DirHandle> root_;
  std::vector<std::string> created_;
};

// One extraction: the write pass reads the archive again, applies the check pass's rules to every
// entry again, and writes every file to the layer's batch under a temporary name numbered by its
// item; the batch puts them all in place at the end, or none. The archive it reads must be the
// one the check pass saw (the same digest), else nothing is placed.
class Unpacker {
 public:
  Unpacker(const ArchiveCheck& checked, int root_fd, const ZipExtractOptions& options)
      : checked_(checked),
        root_fd_(root_fd),
        disk_(*options.disk),
        folder_log_(root_fd, disk_, options.spill_memory),
        walker_(root_fd, disk_, folder_log_),
        options_(options),
        batch_(
            root_fd, "unpack",
            [this](const std::string& path) { return walker_.folder(path, false); }, disk_,
            options.spill_memory) {}
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  ZipStatus write_all_entries(ArchiveStream& stream) {
    EntryDigest seen = checked_.digest.fresh();
    ZipEntry entry;
    std::size_t i = 0;
    for (;; ++i) {
      Result<bool> more = stream.next(&entry);
      if (!more) return zip_failure(ZipFault::damaged, "", more.error().message);
      if (!*more) break;
      seen.add(entry);
      // The same rules as the check pass, on what is read now: the file may have changed since.
      Result<std::optional<std::string>> placed = entry_target(entry, options_.placement);
      if (!placed) return zip_failure(ZipFault::unsafe_entry, entry.name, placed.error().message);
      if (i >= checked_.entries) return archive_changed(entry.name);
      if (!*placed) continue;
      const std::string& target = **placed;
      if (Status ok = check_entry_against_links(entry, target, checked_.links); !ok)
        return zip_failure(ZipFault::unsafe_entry, entry.name, ok.error().message);
      if (entry.kind == ZipEntryKind::folder) {
        Result<int> made = walker_.folder(target, true);
        if (!made) return write_failure(entry.name, made.error().message, made.error().code);
        if (Status noted = note_folder_mode(target, entry.name, entry.mode); !noted)
          return write_failure(entry.name, noted.error().message, noted.error().code);
      } else if (entry.kind == ZipEntryKind::symlink) {
        // Only a link the check pass followed is ever made.
        const auto checked = checked_.links.find(target);
        if (checked == checked_.links.end() || checked->second != entry.link_target)
          return archive_changed(entry.name);
        links_.push_back({target, entry.name});
      } else {
        if (ZipStatus written = write_file(stream, entry, target); !written) return written;
      }
      ++unpacked_;
      if (options_.progress) options_.progress(i, checked_.entries);
    }
    if (i != checked_.entries || !(seen == checked_.digest)) return archive_changed("");
    return ZipStatus::success();
  }

  // Puts every file in place, then the links, which are checked against the card as it is with
  // the files in; a failure anywhere takes all of it back. Folder modes come last.
  ZipStatus commit() {
    if (ZipStatus placed = place(batch_); !placed) return placed;
    for (const Link& link : links_) {
      if (ZipStatus made = make_link(link); !made) {
        batch_.undo();
        return made;
      }
    }
    if (ZipStatus placed = place(batch_); !placed) {
      batch_.undo();
      return placed;
    }
    if (Status kept = batch_.keep(); !kept)
      return write_failure("", kept.error().message, kept.error().code);
    committed_ = true;
    // Folder modes last, deepest first, so a folder stored read-only still took its contents.
    std::string record;
    for (std::uint64_t at = folder_log_.end();;) {
      Result<bool> read = folder_log_.previous(at, record);
      if (!read) return write_failure("", read.error().message, read.error().code);
      if (!*read) break;
      if (!record.starts_with(kModeRecord)) continue;
      const std::size_t nul = record.find('\0', 5);
      unsigned mode = 0;
      for (int i = 0; i < 4; ++i)
        mode |= static_cast<unsigned>(static_cast<unsigned char>(record[1 + i])) << (8 * i);
      const std::string path = record.substr(5, nul - 5);
      const std::string name = nul == std::string::npos ? path : record.substr(nul + 1);
      Result<int> folder = walker_.folder(path, false);
      if (!folder) return write_failure(name, folder.error().message, folder.error().code);
      if (::fchmod(*folder, mode & 0777) != 0) return write_failure(name, "set mode", errno);
    }
    return ZipStatus::success();
  }

  // Takes away what the run wrote and created; files that were already there stay as they were.
  void discard() {
    if (committed_) return;
    batch_.undo();
    batch_.discard();
    walker_.remove_created();
  }

  std::size_t unpacked() const { return unpacked_; }

 private:
  struct Link {
    std::string path;
    std::string name;
  };
  // A folder entry's mode in the folder log: the mode (4 bytes), its path, NUL, its stored name.
  static constexpr char kModeRecord = 'm';

  Status note_folder_mode(const std::string& path, const std::string& name, unsigned mode) {
    std::string record(1, kModeRecord);
    for (int i = 0; i < 4; ++i) record += static_cast<char>((mode >> (8 * i)) & 0xFF);
    record += path;
    record += '\0';
    record += name;
    return folder_log_.append(record);
  }

  ZipStatus place(ReplaceBatch& batch) {
    if (Status placed = batch.place(options_.sync_files); !placed) {
      // The entry as stored (kept where that is not its path below the destination).
      const std::string& name =
          batch.failed_note().empty() ? batch.failed_path() : batch.failed_note();
      return write_failure(name, placed.error().message, placed.error().code);
    }
    return ZipStatus::success();
  }

  static std::string_view stored_if_other(const std::string& stored, const std::string& target) {
    return stored != target ? std::string_view(stored) : std::string_view();
  }

  ZipStatus write_file(ArchiveStream& stream, const ZipEntry& entry, const std::string& target) {
    const auto [parent, name] = split_parent(target);
    Result<int> folder = walker_.folder(parent, true);
    if (!folder) return write_failure(entry.name, folder.error().message, folder.error().code);
    const unsigned mode =
        (options_.file_mode ? options_.file_mode(target, entry.mode & 0777) : entry.mode) & 0777;
    // Made with its mode where the umask leaves all of it; otherwise set once written.
    const bool mode_at_create = umask_keeps(mode, umask_);
    const bool fresh = walker_.made_by_this_run(parent);
    Result<UniqueFd> created = batch_.create(
        *folder, target, walker_.number_of(parent), stored_if_other(entry.name, target),
        {.mode = mode_at_create ? mode : 0600, .in_new_folder = fresh});
    if (!created) return write_failure(entry.name, "create " + target, created.error().code);
    UniqueFd fd = std::move(*created);

    std::uint64_t written = 0;
    ZipFailure failure;
    bool failed_writing = false;
    Status copied = stream.read_data([&](const void* data, std::size_t size, std::int64_t offset) {
      const auto at = static_cast<std::uint64_t>(offset);
      if (at + size > entry.size) return Status(make_error("larger than its declared size"));
      if (at != written && ::lseek(fd.get(), offset, SEEK_SET) < 0) {
        failed_writing = true;
        failure = write_failure(entry.name, "seek in " + target, errno);
        return Status(make_error("seek"));
      }
      written = at + size;
      if (Status ok = write_all(disk_, fd.get(), data, size); !ok) {
        failed_writing = true;
        failure = write_failure(entry.name, "write " + target, ok.error().code);
        return Status(make_error("write"));
      }
      return Status::success();
    });
    if (failed_writing) return failure;
    if (!copied)
      return zip_failure(ZipFault::damaged, entry.name, copied.error().message,
                         copied.error().code);
    if (written != entry.size && ::ftruncate(fd.get(), static_cast<off_t>(entry.size)) != 0)
      return write_failure(entry.name, "write " + target, errno);

    if (!mode_at_create && ::fchmod(fd.get(), mode) != 0)
      return write_failure(entry.name, "set mode of " + target, errno);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(entry.mtime), 0}};
    (void)::futimens(fd.get(), times);  // best effort: the data is what counts
    struct stat old {};
    const bool replaces =
        !fresh && ::fstatat(*folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (Status closed = batch_.finish(fd, options_.sync_files || replaces); !closed)
      return write_failure(entry.name, closed.error().message + " " + target, closed.error().code);
    return ZipStatus::success();
  }

  ZipStatus make_link(const Link& link) {
    const std::string& link_target = checked_.links.find(link.path)->second;
    // The card may have changed since the check: the target is followed again as it is now.
    if (!link_stays_inside(root_fd_, link.path, link_target, checked_.links))
      return zip_failure(ZipFault::unsafe_entry, link.name, "link leaves the destination");
    const auto [parent, name] = split_parent(link.path);
    Result<int> folder = walker_.folder(parent, true);
    if (!folder) return write_failure(link.name, folder.error().message, folder.error().code);
    if (Status made = batch_.create_link(*folder, link.path, walker_.number_of(parent), link_target,
                                         stored_if_other(link.name, link.path));
        !made)
      return write_failure(link.name, "create link " + link.path, made.error().code);
    return ZipStatus::success();
  }

  const ArchiveCheck& checked_;
  int root_fd_;
  Disk& disk_;
  SpillLog folder_log_;  // folders this run made, and folder entries' modes (set last)
  FolderWalker walker_;
  const ZipExtractOptions& options_;
  std::optional<mode_t> umask_ = process_umask();
  ReplaceBatch batch_;       // the files, then the links
  std::vector<Link> links_;  // link entries, made last
  std::size_t unpacked_ = 0;
  bool committed_ = false;
};

std::string size_text(std::uint64_t bytes) {
  return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB";
}

}  // namespace

ZipStatus ZipArchive::extract_to(const fs::path& destination,
                                 const ZipExtractOptions& options) const {
  // The nearest folder that exists; the rest of the way is made only once the checks passed.
  fs::path existing = destination;
  std::vector<std::string> missing;
  for (;;) {
    struct stat st {};
    if (::stat(existing.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return write_failure("", "open folder " + existing.string(), ENOTDIR);
      break;
    }
    if (errno != ENOENT || !existing.has_relative_path() || existing.filename().empty())
      return write_failure("", "open folder " + existing.string(), errno);
    missing.insert(missing.begin(), existing.filename().string());
    existing = existing.parent_path();
    if (existing.empty()) existing = ".";  // a relative name: below the working folder
  }
  Result<DirHandle> base = DirHandle::open(existing);
  if (!base) return write_failure("", "open folder " + existing.string(), base.error().code);
  return extract_into(base->fd(), missing, options);
}

ZipStatus ZipArchive::extract_into(int folder_fd, const std::vector<std::string>& missing,
                                   const ZipExtractOptions& options) const {
  Utf8Locale utf8;
  // The destination as it is now: the check pass looks at what is on the card below it.
  Result<DirHandle> base = DirHandle::open_at(folder_fd, ".", true);
  std::optional<CardDestination> card;
  if (base) card = CardDestination{missing.empty() ? base->fd() : -1};
  ArchiveCheck checked;
  if (ZipStatus safe =
          check_archive([this] { return stream(); }, options.placement, card, &checked);
      !safe)
    return safe;
  if (options.test_first) {
    if (ZipStatus tested = read_every_entry(); !tested) return tested;
  }
  if (!base) return write_failure("", "open folder", base.error().code);
  if (checked.on_card) return *checked.on_card;

  struct statvfs space {};
  if (::fstatvfs(base->fd(), &space) == 0) {
    const std::uint64_t free_bytes =
        static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
    // Beyond what the archive declares, room for the run's lists once they outgrow memory.
    const std::uint64_t items = checked.files + checked.links.size();
    const std::uint64_t lists = checked.placed_name_bytes + items * 64;
    const std::uint64_t needed =
        checked.unpacked_size + options.space_margin + (lists > options.spill_memory ? lists : 0);
    if (needed > free_bytes)
      return zip_failure(ZipFault::too_big, "",
                         "needs " + size_text(needed) + ", " + size_text(free_bytes) + " free",
                         ENOSPC);
  }

  Result<Destination> root = Destination::make(std::move(*base), std::move(missing), *options.disk);
  if (!root) return write_failure("", root.error().message, root.error().code);

  Result<ArchiveStream> entries = stream();
  if (!entries) return zip_failure(ZipFault::not_zip, "", entries.error().message);
  ZipStatus outcome;
  {
    Unpacker unpacker(checked, root->fd(), options);
    outcome = unpacker.write_all_entries(*entries);
    if (outcome) outcome = unpacker.commit();
    if (!outcome || unpacker.unpacked() == 0) {
      unpacker.discard();
      root->remove_created();
    }
  }
  root->keep();
  return outcome;
}

}  // namespace lumo
