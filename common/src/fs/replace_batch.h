// Many files written beside their final names and put in place together, all or nothing: the
// variant of Replacement for a run that writes too many files to keep them open (an archive of a
// million entries). Each file is closed once written; the batch keeps neither descriptors nor
// names, only a bit per item: items are numbered in the order they were created, their temporary
// names follow from the number, and the caller tells the folder and final name of an item again
// whenever they are needed, in item order forward or backward (a caller may keep them in a
// SpillLog).
//
// Putting the files in place moves each file that a new one replaces aside first (to a temporary
// name in its folder; FAT cards have neither hard links nor an exchanging rename), after listing
// every such move in an undo list beside the batch's root that is flushed before the first move.
// Items go in place in the order they were created, so of two items with one final name the later
// one stays; a failure at any step takes them back in the reverse order, moving the old files back
// and removing the new ones; a kill leaves the list, from which the start-up sweep moves the old
// files back (see finish_interrupted_batch). Only once every new file is in place is the list
// marked done and the old files removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/disk.h"
#include "result.h"
#include "unique_fd.h"

namespace lumo {

class ReplaceBatch {
 public:
  // Where item `item` goes: in `path` its path from the root folder, whose last component is its
  // final name, in `folder` a number the caller gives the items of one folder (items of one folder
  // may have several), and with `open` set, its folder, open (kept open by the caller until the
  // next call). Items are asked for one after another, forward or backward, each maybe twice.
  using Locate = std::function<Result<int>(std::uint32_t item, bool open, std::string& path,
                                           std::uint32_t& folder)>;

  // Temporary files are named ".lumo-<kind>-<pid>-<digits>" (see temporary_name). `root_fd` (kept
  // open by the caller) holds the undo list; every item lies below it.
  ReplaceBatch(int root_fd, std::string_view kind, Locate locate, Disk& disk = real_disk());
  ReplaceBatch(const ReplaceBatch&) = delete;
  ReplaceBatch& operator=(const ReplaceBatch&) = delete;
  // Takes back a placed batch that was not kept, then removes the temporary files.
  ~ReplaceBatch();

  Disk& disk() const { return disk_; }
  std::string temp_name(std::uint32_t item) const;

  // The number the next item created gets.
  std::uint32_t next_item() const { return count_; }
  // Creates the temporary file of item next_item() in `folder_fd` with mode 0600.
  Result<UniqueFd> create(int folder_fd);
  // Makes the link of item next_item() to `target` in `folder_fd` under its temporary name, to be
  // placed like a file.
  Status create_link(int folder_fd, const std::string& target);
  // Flushes (when asked) and closes a file made by create.
  Status finish(UniqueFd& file, bool flush, std::uint32_t item);

  // Puts every file not yet in place under its final name, old files set aside; `flush_folders`
  // flushes each folder once, when all files are in. May be called again after more items were
  // added (links that can only be checked once the files are in). On failure the items of this call
  // are as before (the item that failed: failed_item()); undo() takes back those of earlier calls.
  Status place(bool flush_folders);
  // Takes back what place() did: the old files return, the new ones go.
  void undo();
  // Ends a placed batch: the undo list is marked done, then the old files and the list are removed.
  // On failure the batch was taken back.
  Status keep();
  // Removes the temporary files that are not in place.
  void discard();

  std::size_t size() const { return count_; }
  std::uint32_t failed_item() const { return failed_item_; }

 private:
  std::string aside_name(std::uint32_t item) const;
  std::string list_name(std::string_view kind) const;
  Error failure(std::uint32_t item, const std::string& what, int code);
  // Adds the files from item `from` on that will be replaced to the undo list; false when there is
  // no list.
  Result<bool> write_undo_list(std::size_t from);
  // Takes back the first `count` items, and the old file of item `count` when `aside_too`.
  bool take_back(std::size_t count, bool aside_too);
  // Flushes each folder of the items from `from` on once.
  void flush_folders(std::size_t from);

  int root_fd_;
  std::string kind_;
  Locate locate_;
  Disk& disk_;
  std::uint64_t run_;
  std::string prefix_;          // the temporary names' ".lumo-<kind>-<pid>-"
  std::uint32_t count_ = 0;     // items created
  std::vector<bool> replaces_;  // per item: an old file was set aside
  std::size_t placed_ = 0;      // items now under their final names
  bool listed_ = false;         // an undo list is on the card
  bool kept_ = false;
  std::uint32_t failed_item_ = 0;
};

// What the sweep does with an undo list ".lumo-undo-*" or ".lumo-done-*" that a killed run left in
// `dir_fd`: from an unfinished run every old file listed goes back under its final name; from a
// finished one the old files are removed, or put back where their final name is empty. The list
// is removed once every listed file is dealt with. Links are never followed.
bool finish_interrupted_batch(int dir_fd, const std::string& list_name);

// Whether `kind` names a file that a batch set aside ("old"), which only its list may remove.
bool is_set_aside_kind(std::string_view kind);
// Whether `kind` names a batch's undo list.
bool is_undo_list_kind(std::string_view kind);

}  // namespace lumo
