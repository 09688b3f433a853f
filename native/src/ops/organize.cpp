/*
 * Plans Smart Organize from one folder listing, then carries the plan out. read_folder splits
 * entries into junk and candidate files. plan_organize maps each candidate's lower-cased extension
 * to a target folder under the root, then attaches saves whose stem matches a planned ROM.
 * run_organize deletes the junk, then renames each move or falls back to a flushed copy followed
 * by removing the source, and never replaces an existing destination.
 */
#include "ops/organize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fs/copy_tree.h"
#include "model/path_rules.h"
#include "ops/file_copy.h"
#include "ops/op_folders.h"
#include "unicode_case.h"
#include "utf8_text.h"

namespace lumo {
namespace {

enum class Sort : std::uint8_t { Gba, Snes, Nes, Ps1, Genesis, GameBoy, Image, Save };

struct ExtensionClass {
  std::string_view extension;
  Sort sort;
  std::string_view folder;  // under the root; empty for saves
};

// Lookup is linear by exact lower-case extension; "gb" and "gbc" share the GameBoy counter but go
// to different folders.
constexpr ExtensionClass kClasses[] = {
    {"gba", Sort::Gba, "Roms/GBA"},    {"sfc", Sort::Snes, "Roms/SFC"},
    {"smc", Sort::Snes, "Roms/SFC"},   {"nes", Sort::Nes, "Roms/FC"},
    {"fds", Sort::Nes, "Roms/FC"},     {"iso", Sort::Ps1, "Roms/PS"},
    {"chd", Sort::Ps1, "Roms/PS"},     {"cue", Sort::Ps1, "Roms/PS"},
    {"pbp", Sort::Ps1, "Roms/PS"},     {"gen", Sort::Genesis, "Roms/MD"},
    {"smd", Sort::Genesis, "Roms/MD"}, {"md", Sort::Genesis, "Roms/MD"},
    {"gb", Sort::GameBoy, "Roms/GB"},  {"gbc", Sort::GameBoy, "Roms/GBC"},
    {"png", Sort::Image, "Imgs"},      {"jpg", Sort::Image, "Imgs"},
    {"jpeg", Sort::Image, "Imgs"},     {"bmp", Sort::Image, "Imgs"},
    {"sav", Sort::Save, ""},           {"srm", Sort::Save, ""},
    {"state", Sort::Save, ""},
};

const ExtensionClass* class_of(std::string_view extension) {
  for (const ExtensionClass& c : kClasses) {
    if (c.extension == extension) return &c;
  }
  return nullptr;
}

bool is_junk_name(std::string_view name) {
  return name.starts_with("._") || name == ".Trashes" || name == ".DS_Store" || name == "Thumbs.db";
}

struct Candidate {
  std::filesystem::path path;
  std::string name;       // UTF-8
  std::string extension;  // lower-cased; empty when the name has none
  std::string stem;       // lower-cased
};

Candidate candidate_of(std::filesystem::path path, std::string name) {
  Candidate c{std::move(path), std::move(name), {}, {}};
  const std::size_t dot = c.name.rfind('.');
  // A name whose only dot is the first character, as ".bashrc", has no extension and is all stem;
  // "Game.GBA" gives extension "gba" and stem "game".
  if (dot == std::string::npos || dot == 0) {
    c.stem = to_lower_full(c.name);
  } else {
    c.extension = to_lower_full(std::string_view(c.name).substr(dot + 1));
    c.stem = to_lower_full(std::string_view(c.name).substr(0, dot));
  }
  return c;
}

std::uint64_t& counter_of(OrganizePlan& plan, Sort sort) {
  switch (sort) {
    case Sort::Gba:
      return plan.gba_count;
    case Sort::Snes:
      return plan.snes_count;
    case Sort::Nes:
      return plan.nes_count;
    case Sort::Ps1:
      return plan.ps1_count;
    case Sort::Genesis:
      return plan.genesis_count;
    case Sort::GameBoy:
      return plan.game_boy_count;
    case Sort::Image:
      return plan.image_count;
    case Sort::Save:
      // Sort::Save falls through to save_count.
      break;
  }
  return plan.save_count;
}

bool in_picture_folder(const std::filesystem::path& folder) {
  // Only the folder's last name counts: pictures in any folder named Imgs or Themes stay where
  // they are.
  const std::optional<std::string_view> name = final_name(folder.native());
  return name && (*name == "Imgs" || *name == "Themes");
}

// Entries of the folder in file-system order: junk names go to the plan, regular files (links
// followed) come back as candidates; folders and everything else stay out.
std::vector<Candidate> read_folder(const std::filesystem::path& folder, OrganizePlan& plan) {
  std::vector<Candidate> candidates;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // An error opening or advancing the listing ends the loop quietly, keeping the entries read so
  // far.
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    std::string name = lossy_utf8(path.filename().native());
    if (is_junk_name(name)) {
      plan.junk.push_back(path);
      continue;
    }
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a file becomes a candidate; a broken link or a
    // stat error leaves the entry out.
    if (std::filesystem::is_regular_file(path, type_ec)) {
      candidates.push_back(candidate_of(path, std::move(name)));
    }
  }
  return candidates;
}

}  // namespace

OrganizePlan plan_organize(const std::filesystem::path& folder, const std::filesystem::path& root) {
  OrganizePlan plan;
  plan.root = root;
  const std::vector<Candidate> candidates = read_folder(folder, plan);
  const bool pictures_stay = in_picture_folder(folder);

  // A later ROM with the same stem overwrites the entry, so a save follows the last such ROM.
  std::map<std::string, std::filesystem::path> rom_folders;  // lower-cased stem -> target folder
  for (const Candidate& c : candidates) {
    const ExtensionClass* cls = class_of(c.extension);
    if (!cls || cls->sort == Sort::Save) continue;
    if (cls->sort == Sort::Image && pictures_stay) continue;
    std::filesystem::path target = root / cls->folder;
    // Files already in their system folder are neither counted nor moved.
    if (same_path(target, folder)) continue;
    ++counter_of(plan, cls->sort);
    if (cls->sort != Sort::Image) rom_folders[c.stem] = target;
    plan.moves.push_back({c.path, target / c.path.filename()});
  }
  // Without any planned ROM no save can match.
  if (rom_folders.empty()) return plan;
  // The second pass puts saves after every ROM and image move: "mario.sav" follows "Mario.gba"
  // into Roms/GBA.
  for (const Candidate& c : candidates) {
    const ExtensionClass* cls = class_of(c.extension);
    if (!cls || cls->sort != Sort::Save) continue;
    const auto found = rom_folders.find(c.stem);
    if (found == rom_folders.end()) continue;
    ++plan.save_count;
    plan.moves.push_back({c.path, found->second / c.path.filename()});
  }
  return plan;
}

OrganizeOutcome run_organize(const OrganizePlan& plan, OpContext& context) {
  // The organized folder and each target folder are reached once, the targets beneath the root's
  // handle; every removal, rename and copy is made relative to those handles.
  OpFolders folders(plan.root, *context.disk);
  // unlinkat without AT_REMOVEDIR cannot remove a folder, so a junk folder such as .Trashes stays;
  // failures are ignored.
  for (const std::filesystem::path& junk : plan.junk) {
    if (const auto place = folders.place(junk))
      (void)::unlinkat(place->folder, place->name.c_str(), 0);
  }

  OrganizeOutcome outcome;
  for (const OrganizeMove& move : plan.moves) {
    const auto from = folders.place(move.source);
    // The target folder is created with its missing parents; if either end cannot be reached, the
    // move counts as failed.
    const auto target = folders.folder(move.destination.parent_path(), true);
    if (!from || !target) {
      ++outcome.failed;
      continue;
    }
    const std::string name = move.destination.filename().native();
    struct stat existing;
    // The check does not follow links, so even a dangling link with that name blocks the move.
    if (::fstatat(*target, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      ++outcome.kept_for_existing;
      continue;
    }
    if (context.disk->rename(from->folder, from->name.c_str(), *target, name.c_str()) == 0) {
      ++outcome.moved;
      context.report(move.destination);
      continue;
    }
    // Not renamed (another file system, or the source is gone): a complete copy that has
    // reached the card first, and only then the source goes.
    const bool sync = context.sync_each_file;
    // Forcing sync makes copy_rules choose Flush::Always for this copy; the caller's setting is
    // restored right after, whatever the result.
    context.sync_each_file = true;
    const Status copied = copy_file_at(from->folder, from->name, *target, name, move.destination,
                                       copy_rules(context), copy_hooks(context, nullptr));
    context.sync_each_file = sync;
    if (!copied) {
      ++outcome.failed;
      continue;
    }
    (void)::unlinkat(from->folder, from->name.c_str(), 0);
    ++outcome.moved;
    context.report(move.destination);
  }
  return outcome;
}

}  // namespace lumo
