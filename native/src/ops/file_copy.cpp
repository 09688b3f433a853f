#include "file_copy.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "posix/errno_text.h"
#include "remove_tree.h"
#include "unique_fd.h"

namespace lumo {
namespace {

// An item's folder, opened, and its name in it.
struct Place {
  UniqueFd folder;
  std::string name;
};

Result<Place> place_of(const std::filesystem::path& path) {
  const std::filesystem::path item = path.has_filename() ? path : path.parent_path();
  const std::filesystem::path parent = item.has_parent_path() ? item.parent_path() : ".";
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return os_error("open", parent, errno);
  return Place{std::move(folder), item.filename().native()};
}

}  // namespace

CopyRules copy_rules(const OpContext& context) {
  CopyRules rules;
  rules.disk = context.disk;
  rules.links_as_links = context.links_as_links;
  rules.flush = context.sync_each_file ? Flush::Always : Flush::WhenReplacing;
  return rules;
}

CopyHooks copy_hooks(OpContext& context, CreatedItems* created) {
  CopyHooks hooks;
  hooks.wrote = [&context](std::uint64_t bytes) { context.done.bytes_done += bytes; };
  if (created) hooks.made = [created](const std::filesystem::path& shown) { created->add(shown); };
  hooks.file_done = [&context](const std::filesystem::path& shown) {
    ++context.done.files_done;
    context.report(shown);
  };
  return hooks;
}

void CreatedItems::add(std::filesystem::path path) {
  if (!items_.empty()) {
    const std::string& last = items_.back().native();
    const std::string& text = path.native();
    if (text.size() > last.size() && text.compare(0, last.size(), last) == 0 &&
        text[last.size()] == '/') {
      return;
    }
  }
  items_.push_back(std::move(path));
}

void CreatedItems::roll_back() {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) (void)remove_entry(*it);
  items_.clear();
}

Status copy_file_to(const std::filesystem::path& source, const std::filesystem::path& destination,
                    OpContext& context, CreatedItems* created) {
  auto from = place_of(source);
  if (!from) return from.error();
  auto to = place_of(destination);
  if (!to) return to.error();
  return copy_file_at(from->folder.get(), from->name, to->folder.get(), to->name, destination,
                      copy_rules(context), copy_hooks(context, created));
}

Status copy_link_to(const std::filesystem::path& source, const std::filesystem::path& destination,
                    OpContext& context, CreatedItems* created) {
  auto from = place_of(source);
  if (!from) return from.error();
  auto to = place_of(destination);
  if (!to) return to.error();
  return copy_link_at(from->folder.get(), from->name, to->folder.get(), to->name, destination,
                      copy_rules(context), copy_hooks(context, created));
}

std::filesystem::path copy_name_for(const std::filesystem::path& source) {
  const std::filesystem::path name = source.filename();
  std::string result = name.stem().native() + "_copy";
  if (name.has_extension()) result += name.extension().native();
  return result;
}

}  // namespace lumo
