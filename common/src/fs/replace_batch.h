// Many files written beside their final names and put in place together, all or nothing: the
// variant of Replacement for a run that writes too many files to keep them open (an archive of a
// million entries). Each file is closed once written; the batch keeps no descriptors, and of each
// item only a bit in memory: the items' paths go to a SpillLog, so memory stays flat whatever the
// count. Items are numbered in the order they were created; their temporary names follow from the
// number.
//
// Putting the files in place moves each file that a new one replaces aside first (to a temporary
// name in its folder; FAT cards have neither hard links nor an exchanging rename), after listing
// every such move in an undo list beside the batch's root that is flushed before the first move.
// Items go in place a large slice at a time, folder by folder within a slice (so each folder is
// opened about once per slice however the items alternate), and items of one name in the order
// they were created, so the later one stays. A failure at any step takes them back in the reverse
// order, moving the old files back and removing the new ones; a kill leaves the list, from which
// the start-up sweep moves the old files back (see finish_interrupted_batch). Only once every new
// file is in place is the list marked done and the old files removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/disk.h"
#include "fs/replace_beside.h"
#include "fs/spill_log.h"
#include "result.h"
#include "unique_fd.h"

namespace lumo {

// How ReplaceBatch::create makes an item's file.
struct NewBatchFile {
  // The file's mode (before the umask).
  mode_t mode = 0600;
  // The item's folder was made by this run (after the batch began), so no file the batch did not
  // write can be under its name: placing it needs no look for an old file to set aside.
  bool in_new_folder = false;
};

class ReplaceBatch {
 public:
  // Opens the folder `path` below the root ("" for the root itself) without making it; the result
  // stays open (kept by the caller) until the next call.
  using OpenFolder = std::function<Result<int>(const std::string& path)>;

  // Temporary files are named ".lumo-<kind>-<pid>-<digits>" (see temporary_name). `root_fd` (kept
  // open by the caller) holds the undo list and the spill file of the items' paths; `memory` is
  // what the paths may take in memory first, and about what a slice being placed takes. Every
  // item lies below the root.
  ReplaceBatch(int root_fd, std::string_view kind, OpenFolder open_folder, Disk& disk = real_disk(),
               std::size_t memory = SpillLog::kDefaultMemory);
  ReplaceBatch(const ReplaceBatch&) = delete;
  ReplaceBatch& operator=(const ReplaceBatch&) = delete;
  // Takes back a placed batch that was not kept, then removes the temporary files.
  ~ReplaceBatch();

  Disk& disk() const { return disk_; }
  std::string temp_name(std::uint32_t item) const;

  // Creates the temporary file of the next item, to go to `path` (from the root; its folder is
  // open as `folder_fd`). `folder` is a number the caller gives the items of one folder; a folder
  // may get several over a run, but never a lower one than before. `note` is kept with the item
  // and told back when it fails (failed_note).
  Result<UniqueFd> create(int folder_fd, std::string_view path, std::uint32_t folder,
                          std::string_view note = {}, NewBatchFile how = {});
  // Makes the link of the next item to `target` under its temporary name, to be placed like a
  // file.
  Status create_link(int folder_fd, std::string_view path, std::uint32_t folder,
                     const std::string& target, std::string_view note = {});
  // Flushes (when asked) and closes a file made by create.
  Status finish(UniqueFd& file, bool flush);

  // Puts every file not yet in place under its final name, old files set aside; `flush_folders`
  // flushes each folder once, when all files are in. May be called again after more items were
  // added (links that can only be checked once the files are in). On failure every item placed
  // so far, by this call or earlier ones, is taken back (the item that failed: failed_path,
  // failed_note).
  Status place(bool flush_folders);
  // Takes back what place() did: the old files return, the new ones go.
  void undo();
  // Ends a placed batch: the undo list is marked done, then the old files and the list are removed.
  // On failure the batch was taken back.
  Status keep();
  // Removes the temporary files that are not in place.
  void discard();

  std::size_t size() const { return count_; }
  const std::string& failed_path() const { return failed_path_; }
  const std::string& failed_note() const { return failed_note_; }

 private:
  struct Record {
    std::uint32_t folder = 0;
    std::string path;
    std::string note;
  };
  // An item of the slice being placed: its folder, and where its record lies in slice_bytes_.
  struct Slot {
    std::uint32_t folder;
    std::uint32_t item;
    std::uint32_t offset;
    std::uint32_t size;
  };

  std::string aside_name(std::uint32_t item) const;
  std::string list_name(std::string_view kind) const;
  Status add(std::string_view path, std::uint32_t folder, std::string_view note);
  // The record from `at` on (moving `at` past it), or the one ending at `at` (moving it back).
  Status read_next(std::uint64_t& at, Record& out);
  static Status parse(std::string_view bytes, Record& out);
  std::string_view slot_bytes(const Slot& slot) const;
  Status read_previous(std::uint64_t& at, Record& out);
  Error failure(const Record& item, const std::string& what, int code);
  // Adds the files from item `from` (its record at `at`) on that will be replaced to the undo
  // list; false when there is no list.
  Result<bool> write_undo_list(std::uint32_t from, std::uint64_t at);
  // Puts one item in place; on failure `aside_moved` tells whether its old file was set aside.
  Status place_one(std::uint32_t item, const Record& record, bool& aside_moved);
  // Takes back the first `count` items, whose records end at `at`; true when all came back.
  bool take_back(std::uint32_t count, std::uint64_t at);
  // Takes back item `item` in place, or with `aside_only` only its old file set aside.
  bool take_back_one(std::uint32_t item, const Record& record, bool aside_only);
  // Ends a failed place(): the first `count` items (records ending at `at`) and, of the slice
  // being placed, the first `done` slots (and the old file of the next when `aside_too`).
  void fail_back(std::uint32_t count, std::uint64_t at, std::size_t done, bool aside_too);
  // Flushes each folder of the items from `from` (its record at `at`) on once.
  void flush_folders(std::uint32_t from, std::uint64_t at);
  // Removes the undo list, when there is one: nothing is set aside any more.
  void remove_undo_list();

  int root_fd_;
  OpenFolder open_folder_;
  Disk& disk_;
  SpillLog log_;  // per item: its folder number, path and note
  // Items go in place a slice at a time, whose slots and records take about the log's memory.
  std::size_t slice_items_;
  std::size_t slice_memory_;
  std::uint64_t run_;
  TemporaryNames names_;           // the items' temporary names, by number
  std::uint32_t count_ = 0;        // items created
  std::vector<bool> replaces_;     // per item: an old file was set aside
  std::vector<bool> new_folder_;   // per item: its folder was made by this run
  std::uint32_t placed_ = 0;       // items now under their final names
  std::uint64_t placed_end_ = 0;   // where the records of the items placed end
  std::uint32_t unplaced_ = 0;     // items from here on may still have a temporary file
  std::uint64_t unplaced_at_ = 0;  // where that item's record starts
  std::vector<Slot> slice_;        // the slice being placed, in the order it goes in
  std::string slice_bytes_;        // its records
  bool listed_ = false;            // an undo list is on the card
  bool kept_ = false;
  Record scratch_;
  std::string record_;
  std::string failed_path_;
  std::string failed_note_;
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
