#include "install/package_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>

namespace lumo {
namespace {

namespace fs = std::filesystem;

// A UTF-8 character type for this thread while libarchive converts names.
class Utf8Scope {
 public:
  Utf8Scope() {
    locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (locale_ != static_cast<locale_t>(0)) previous_ = ::uselocale(locale_);
  }
  ~Utf8Scope() {
    if (locale_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  Utf8Scope(const Utf8Scope&) = delete;
  Utf8Scope& operator=(const Utf8Scope&) = delete;

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

Reader open_reader(const fs::path& zip) {
  Reader reader(archive_read_new());
  if (!reader) return reader;
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) reader.reset();
  return reader;
}

std::string entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  return name == nullptr ? std::string() : std::string(name);
}

std::string link_target(archive_entry* entry) {
  const char* target = archive_entry_symlink_utf8(entry);
  if (target == nullptr) target = archive_entry_symlink(entry);
  return target == nullptr ? std::string() : std::string(target);
}

// The named components of an entry name, or nothing when it is absolute, empty or holds "..".
// A backslash counts as a separator too, as some tools read it so.
std::optional<std::vector<std::string>> entry_components(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..") return std::nullopt;
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part.push_back(name[i]);
    }
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// A link at `parts` pointing to `target` stays inside the destination.
bool link_stays_inside(const std::vector<std::string>& parts, const std::string& target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
  long depth = static_cast<long>(parts.size()) - 1;  // the folder holding the link
  std::string part;
  for (std::size_t i = 0; i <= target.size(); ++i) {
    if (i == target.size() || target[i] == '/' || target[i] == '\\') {
      if (part == "..") {
        if (--depth < 0) return false;
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
      part.clear();
    } else {
      part.push_back(target[i]);
    }
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Reads every byte of the current entry; false on a read error or a CRC mismatch.
bool read_entry_data(archive* reader) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return true;
    if (rc != ARCHIVE_OK) return false;
  }
}

}  // namespace

std::optional<std::vector<std::string>> package_entry_names(const fs::path& zip) {
  Utf8Scope utf8;
  Reader reader = open_reader(zip);
  if (!reader) return std::nullopt;
  std::vector<std::string> names;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) return names;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::nullopt;
    names.push_back(entry_name(entry));
  }
}

bool check_package(const fs::path& zip, int destination_fd, bool full_test) {
  Utf8Scope utf8;
  Reader reader = open_reader(zip);
  if (!reader) return false;
  std::vector<std::vector<std::string>> entries;
  std::set<std::string> links;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return false;
    auto parts = entry_components(entry_name(entry));
    if (!parts) return false;
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      if (!link_stays_inside(*parts, link_target(entry))) return false;
      links.insert(joined(*parts, parts->size()));
    }
    entries.push_back(std::move(*parts));
  }

  bool overwrites = false;
  std::set<std::string> checked_folders;  // prefixes known to be real folders on the card
  for (const auto& parts : entries) {
    const std::string whole = joined(parts, parts.size());
    for (std::size_t n = 1; n < parts.size(); ++n) {
      if (links.count(joined(parts, n)) != 0) return false;  // below a link of the archive
    }
    bool on_card = destination_fd >= 0;
    for (std::size_t n = 1; n <= parts.size() && on_card; ++n) {
      const std::string prefix = joined(parts, n);
      if (n < parts.size() && checked_folders.count(prefix) != 0) continue;
      struct stat st {};
      if (::fstatat(destination_fd, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        on_card = false;
      } else if (n < parts.size()) {
        if (!S_ISDIR(st.st_mode)) return false;  // a link or a file where a folder must go
        checked_folders.insert(prefix);
      } else if (S_ISREG(st.st_mode)) {
        overwrites = true;
      }
    }
    if (links.count(whole) != 0 && std::count(entries.begin(), entries.end(), parts) > 1)
      return false;  // a link and another entry under one name
  }
  if (!full_test && !overwrites) return true;

  // An existing file is replaced only from an archive whose every entry reads back whole.
  reader = open_reader(zip);
  if (!reader) return false;
  for (;;) {
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) return true;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return false;
    if (!read_entry_data(reader.get())) return false;
  }
}

bool extract_package(const fs::path& zip, const fs::path& destination) {
  Utf8Scope utf8;
  Reader reader = open_reader(zip);
  if (!reader) return false;
  std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
  if (!writer) return false;
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  archive_entry* entry = nullptr;
  bool ok = true;
  for (;;) {
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return false;
    const std::string name = entry_name(entry);
    if (!entry_components(name)) return false;
    archive_entry_set_pathname_utf8(entry, (destination / name).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return false;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int data = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (data == ARCHIVE_EOF) break;
      if (data != ARCHIVE_OK ||
          archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
        return false;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) ok = false;
  }
  // Closing applies the folder modes and times that were held back until every file was written.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) ok = false;
  return ok;
}

}  // namespace lumo
