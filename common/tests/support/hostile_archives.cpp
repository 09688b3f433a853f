/*
 * Builds the table of hostile archive cases from RawZipEntry values, and scans an unpacked tree
 * for links that escape it. Every escaping target climbs `levels` folders with ups, so it reaches
 * `outside` from a destination at that depth. links_leaving resolves each link on disk and
 * compares the result with the resolved root.
 */
#include "hostile_archives.h"

namespace lumo::test {
namespace {

// Returns n copies of "../"; ups(2) is "../../", which makes to_outside "../../outside".
std::string ups(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "../";
  return out;
}

}  // namespace

std::vector<HostileArchiveCase> hostile_archive_cases(int levels) {
  const std::string to_outside = ups(levels) + "outside";
  // Eight folders deep, a link back up to the destination: inside by name and on the card.
  const std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8";

  RawZipEntry dos_link = RawZipEntry::link("escape", to_outside);
  dos_link.host = 0;  // MS-DOS: the mode bits that say "link" mean nothing
  RawZipEntry renamed = RawZipEntry::file("harmless.txt", "overwritten");
  // Only the local header carries the escaping name, while the central directory says
  // harmless.txt. A reader that trusts one header over the other therefore writes to a different
  // place.
  renamed.local_name = to_outside + "/secret.txt";

  // In the two-archive chain, the first link climbs eight levels from d1/.../d8 back to the
  // destination itself. The second link's target, deep/up/ followed by `levels` ups, therefore
  // reaches outside only through that link. In the one-archive chain b is the destination, so a
  // ("b/..") resolves to its parent although its name looks inside.
  return {
      {"made-by host and mode disagree",
       {{dos_link, RawZipEntry::file("escape/secret.txt", "overwritten")}}},
      {"made-by host and mode disagree, alone", {{dos_link}}, false},
      {"local name differs from the central one", {{renamed}}, false},
      {"absolute link", {{RawZipEntry::link("abs", "/etc/passwd")}}},
      {"link climbing out", {{RawZipEntry::link("up", to_outside)}}},
      {"link out, then a file through it",
       {{RawZipEntry::link("out", to_outside),
         RawZipEntry::file("out/secret.txt", "overwritten")}}},
      {"link inside, then a file through it",
       {{RawZipEntry::folder("real/"), RawZipEntry::link("in", "real"),
         RawZipEntry::file("in/x", "x")}}},
      {"a file through a link left by an earlier archive",
       {{RawZipEntry::folder("real/"), RawZipEntry::link("in", "real")},
        {RawZipEntry::file("in/x", "x")}}},
      {"link chain across two archives",
       {{RawZipEntry::link(deep + "/up", ups(8))},
        {RawZipEntry::link("z", deep + "/up/" + ups(levels) + "outside")}}},
      {"link chain within one archive",
       {{RawZipEntry::link("a", "b/.."), RawZipEntry::link("b", "."),
         RawZipEntry::link("c", "a/" + to_outside)}}},
  };
}

std::vector<std::string> links_leaving(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  // The root is resolved the same way as the targets, so a root reached through a link still
  // compares correctly.
  const fs::path top = fs::weakly_canonical(root, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    // Resolving the entry's own path follows the link, and any links inside its target, as a later
    // open on the card would.
    const fs::path target = fs::weakly_canonical(it->path(), ec);
    const fs::path rel = target.lexically_relative(top);
    // An unresolvable target, one with no relative path to the root, or one starting with ".."
    // counts as leaving. For example, root /t/dest and target /t/outside give "../outside".
    if (ec || rel.empty() || *rel.begin() == "..") out.push_back(it->path().string());
    // Cleared so that a failed resolution does not end the walk at the loop test.
    ec.clear();
  }
  return out;
}

}  // namespace lumo::test
