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
#include <unordered_set>
#include <utility>
#include <vector>

#include "fs/beneath.h"
#include "fs/replace_batch.h"
#include "posix/dir_handle.h"
#include "posix/errno_text.h"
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

std::pair<std::string, std::string> split_parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The folders below the destination, opened by name from the destination's handle one component
// at a time (open_folder_below). Missing ones are created (and remembered, so a failed run can
// take them away again); a link where a folder is expected fails the open (ELOOP or ENOTDIR), so
// nothing is ever written through a link. The chain of folders last used stays open, so moving to
// a sibling folder opens one folder, and folders known to exist are not made again.
class FolderWalker {
 public:
  FolderWalker(int root_fd, Disk& disk) : root_fd_(root_fd), disk_(disk) {}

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
      Result<UniqueFd> next =
          open_folder_below(parent, part, create && ids_.count(path) == 0, disk_, &made);
      if (!next) {
        const bool creating = next.error().message.starts_with("create");
        return make_error((creating ? "create folder " : "open folder ") + path, next.error().code);
      }
      if (made) {
        created_.push_back(path);
        fresh_.insert(path);
      }
      const auto [known, added] = ids_.emplace(path, static_cast<std::uint32_t>(ids_.size() + 1));
      if (added) paths_.push_back(&known->first);
      chain_.push_back({std::move(path), std::move(*next)});
      start = slash + 1;
    }
    return chain_.back().fd.get();
  }

  // A number for each folder reached (0: the destination itself).
  std::uint32_t id_of(const std::string& rel) const {
    const auto it = ids_.find(rel);
    return it == ids_.end() ? 0 : it->second;
  }

  // The path of the folder numbered `id` (id_of), while the walker keeps it.
  const std::string& path_of(std::uint32_t id) const {
    static const std::string destination;
    return id == 0 ? destination : *paths_[id - 1];
  }

  // True when this run made the folder: nothing in it can be replaced.
  bool made_by_this_run(const std::string& rel) const { return fresh_.count(rel) != 0; }

  // Removes the folders this run created, deepest first, as far as they are empty.
  void remove_created() {
    chain_.clear();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
      (void)::unlinkat(root_fd_, it->c_str(), AT_REMOVEDIR);
    created_.clear();
    fresh_.clear();
    ids_.clear();
    paths_.clear();
  }

 private:
  struct Open {
    std::string path;
    UniqueFd fd;
  };
  int root_fd_;
  Disk& disk_;
  std::vector<Open> chain_;
  std::vector<std::string> created_;
  std::unordered_set<std::string> fresh_;
  std::unordered_map<std::string, std::uint32_t> ids_;  // folders known to exist
  std::vector<const std::string*> paths_;               // their paths by number, from 1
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

// Where each item of a batch goes, packed one after another: its folder's number (FolderWalker)
// in as few bytes as it takes, its name, and the entry's stored name where that is not the path
// below the destination. An item's number is where it starts, so an archive of many entries costs
// little more than the bytes of their names.
class ItemPaths {
 public:
  struct Item {
    std::uint32_t folder;
    std::string_view name;
    std::string_view stored;  // empty: the path below the destination
  };

  // Room for the items of a run whose names and stored names (where they differ) take
  // `name_bytes`, so the store is never copied to grow.
  void reserve(std::size_t items, std::uint64_t name_bytes) {
    constexpr std::uint64_t kMostReserved = 256 * 1024 * 1024;
    bytes_.reserve(static_cast<std::size_t>(std::min(name_bytes + items * 7, kMostReserved)));
  }
  // False when one more item would not fit the numbers.
  bool has_room(std::string_view name, std::string_view stored) const {
    return bytes_.size() + name.size() + stored.size() + 7 <= UINT32_MAX;
  }
  std::uint32_t add(std::uint32_t folder, std::string_view name, std::string_view stored) {
    const auto item = static_cast<std::uint32_t>(bytes_.size());
    for (; folder >= 0x80; folder >>= 7) bytes_ += static_cast<char>((folder & 0x7F) | 0x80);
    bytes_ += static_cast<char>(folder);
    bytes_ += name;
    bytes_ += '\0';
    bytes_ += stored;
    bytes_ += '\0';
    return item;
  }
  Item operator[](std::uint32_t item) const {
    const char* at = bytes_.data() + item;
    Item out{0, {}, {}};
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at++);
      out.folder |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    out.name = at;
    out.stored = at + out.name.size() + 1;
    return out;
  }

 private:
  std::string bytes_;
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
        walker_(root_fd, disk_),
        options_(options),
        batch_(root_fd, "unpack", locate(), disk_) {
    batch_.reserve(checked.files + checked.links.size());
    items_.reserve(checked.files + checked.links.size(), checked.placed_name_bytes);
  }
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
        folder_modes_.push_back({target, entry.name, entry.mode});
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
    for (auto it = folder_modes_.rbegin(); it != folder_modes_.rend(); ++it) {
      Result<int> folder = walker_.folder(it->path, false);
      if (!folder) return write_failure(it->name, folder.error().message, folder.error().code);
      if (::fchmod(*folder, it->mode & 0777) != 0)
        return write_failure(it->name, "set mode", errno);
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
  struct FolderMode {
    std::string path;
    std::string name;
    unsigned mode;
  };

  // Where a batch's item goes: its target's folder, never made here.
  ReplaceBatch::Locate locate() {
    return [this](std::uint32_t item, std::string& path) {
      const ItemPaths::Item where = items_[item];
      const std::string& folder = walker_.path_of(where.folder);
      path = folder;
      if (!path.empty()) path += '/';
      path += where.name;
      return walker_.folder(folder, false);
    };
  }

  ZipStatus place(ReplaceBatch& batch) {
    if (Status placed = batch.place(options_.sync_files); !placed) {
      const ItemPaths::Item failed = items_[batch.failed_item()];
      std::string name(failed.stored);
      if (name.empty()) {
        name = walker_.path_of(failed.folder);
        if (!name.empty()) name += '/';
        name += failed.name;
      }
      return write_failure(name, placed.error().message, placed.error().code);
    }
    return ZipStatus::success();
  }

  ZipStatus write_file(ArchiveStream& stream, const ZipEntry& entry, const std::string& target) {
    const auto [parent, name] = split_parent(target);
    Result<int> folder = walker_.folder(parent, true);
    if (!folder) return write_failure(entry.name, folder.error().message, folder.error().code);
    const std::string_view stored = entry.name != target ? entry.name : std::string_view();
    if (!items_.has_room(name, stored))
      return write_failure(entry.name, "create " + target, ENOMEM);
    const std::uint32_t folder_id = walker_.id_of(parent);
    const std::uint32_t item = items_.add(folder_id, name, stored);
    Result<UniqueFd> created = batch_.create(*folder, item, folder_id);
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

    const unsigned mode =
        options_.file_mode ? options_.file_mode(target, entry.mode & 0777) : entry.mode & 0777;
    if (::fchmod(fd.get(), mode & 0777) != 0)
      return write_failure(entry.name, "set mode of " + target, errno);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(entry.mtime), 0}};
    (void)::futimens(fd.get(), times);  // best effort: the data is what counts
    struct stat old {};
    const bool replaces = !walker_.made_by_this_run(parent) &&
                          ::fstatat(*folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (Status closed = batch_.finish(fd, options_.sync_files || replaces, item); !closed)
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
    const std::string_view stored = link.name != link.path ? link.name : std::string_view();
    if (!items_.has_room(name, stored))
      return write_failure(link.name, "create link " + link.path, ENOMEM);
    const std::uint32_t folder_id = walker_.id_of(parent);
    const std::uint32_t item = items_.add(folder_id, name, stored);
    if (Status made = batch_.create_link(*folder, item, link_target, folder_id); !made)
      return write_failure(link.name, "create link " + link.path, made.error().code);
    return ZipStatus::success();
  }

  const ArchiveCheck& checked_;
  int root_fd_;
  Disk& disk_;
  FolderWalker walker_;
  const ZipExtractOptions& options_;
  ItemPaths items_;                       // where each item of the batch goes
  ReplaceBatch batch_;                    // the files, then the links
  std::vector<Link> links_;               // link entries, made last
  std::vector<FolderMode> folder_modes_;  // folder entries, moded last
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
    const std::uint64_t needed = checked.unpacked_size + options.space_margin;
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
