// Pasting the clipboard's paths into a folder: copies, or moves that fall back to a verified copy
// when a rename cannot do it (another file system, a folder to merge into).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/clipboard.h"
#include "op_context.h"

namespace lumo {

struct PasteOutcome {
  std::size_t pasted = 0;  // items copied or moved
  std::size_t failed = 0;  // items whose copy failed: their sources are whole, no partial copy left
  std::size_t skipped = 0;  // items gone before the paste, or paths without a final name
  // A folder that holds the destination folder: nothing was pasted at all.
  std::optional<std::filesystem::path> refused{};
  std::optional<std::string> first_error{};
};

// Copies (ClipboardMode::Copy) or moves (ClipboardMode::Cut) each path into `folder`, in order.
// An item pasted into the folder it came from is, in copy mode, written as "<stem>_copy<.ext>"
// beside it, and in cut mode left where it is and counted. A move whose rename fails is copied
// with every file flushed to the card and its size checked, links kept as links, and only then is
// the source removed. A failed item's copy is taken back, leaving whatever was there before. The
// folder and every source's folder are reached (OpFolders, under the context's root) before
// anything changes, and all that follows is relative to them; a source or a folder that lies
// through a link out of the root fails its items with a text that says so.
PasteOutcome paste_paths(const std::vector<std::filesystem::path>& paths, ClipboardMode mode,
                         const std::filesystem::path& folder, OpContext& context);

}  // namespace lumo
