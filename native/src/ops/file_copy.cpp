/*
 * Builds the copy layer's rules and progress hooks from an operation's context, and records the
 * roots a copy created so that a failed item can be removed again.
 */
#include "file_copy.h"

#include <cstdint>
#include <string>
#include <utility>

#include "fs/beneath.h"
#include "fs/remove_tree.h"
#include "posix/process_umask.h"

namespace lumo {

CopyRules copy_rules(const OpContext& context) {
  CopyRules rules;
  rules.disk = context.disk;
  rules.links_as_links = context.links_as_links;
  rules.flush = context.sync_each_file ? Flush::Always : Flush::WhenReplacing;
  rules.umask = process_umask();
  return rules;
}

CopyHooks copy_hooks(OpContext& context, CreatedItems* created) {
  CopyHooks hooks;
  // The hooks capture the context by reference, so it must outlive every copy that uses them.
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
    // The prefix must be followed by '/': with last "a/b", "a/b/c" is dropped as covered but
    // "a/bc" is still recorded.
    if (text.size() > last.size() && text.compare(0, last.size(), last) == 0 &&
        text[last.size()] == '/') {
      return;
    }
  }
  items_.push_back(std::move(path));
}

void CreatedItems::roll_back() {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    // The item is split into names under the folder, and its last name is removed from the parent,
    // which is opened without following links; an item equal to the folder itself is passed over.
    std::optional<std::vector<std::string>> names = names_below(folder_, *it);
    if (!names || names->empty()) continue;
    const std::string name = std::move(names->back());
    names->pop_back();
    const auto parent = open_beneath(folder_fd_, *names, LinkRule::Never, false);
    if (parent) (void)remove_tree_at(parent->get(), name, it->native(), OnRemoveError::GoOn);
  }
  items_.clear();
}

std::filesystem::path copy_name_for(const std::filesystem::path& source) {
  const std::filesystem::path name = source.filename();
  // The stem and extension split at the last dot: "archive.tar.gz" gives "archive.tar" + "_copy" +
  // ".gz".
  std::string result = name.stem().native() + "_copy";
  if (name.has_extension()) result += name.extension().native();
  return result;
}

}  // namespace lumo
