/*
 * Builds a ZIP archive from a list of fixture entries using libarchive's writer. The write handle
 * is set up first: ZIP format, names flagged as UTF-8, and optionally stored (uncompressed) data
 * and ZIP64 records. It is then opened on the path, and each entry gets a header plus, for
 * non-empty files, its bytes; closing the handle finishes the archive. Every libarchive call is
 * checked with ASSERT_EQ, so the first failure returns from make_zip early and fails the calling
 * test.
 */
#include "zip_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>

#include "utf8_locale.h"

namespace lumo::test {

void make_zip(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
              const ZipFixtureOptions& options) {
  // Lives until the function returns, so every name copy and header write below runs under it.
  Utf8Locale utf8;  // the names given are UTF-8
  // The deleter frees the handle on every return, including the early return a failed ASSERT
  // makes.
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                              archive_write_free);
  ASSERT_EQ(archive_write_set_format_zip(out.get()), ARCHIVE_OK);
  // Names are stored as given, with the UTF-8 flag, whatever the test's locale is.
  ASSERT_EQ(archive_write_set_options(out.get(), "zip:hdrcharset=UTF-8"), ARCHIVE_OK);
  // Stored entries keep their bytes verbatim in the file, which is what lets a test search for a
  // payload and damage it.
  if (options.store) {
    ASSERT_EQ(archive_write_set_options(out.get(), "zip:compression=store"), ARCHIVE_OK);
  }
  if (options.zip64) {
    ASSERT_EQ(archive_write_set_options(out.get(), "zip:zip64"), ARCHIVE_OK);
  }
  ASSERT_EQ(archive_write_open_filename(out.get(), path.c_str()), ARCHIVE_OK);
  for (const ZipFixtureEntry& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_copy_pathname(entry.get(), item.name.c_str());
    archive_entry_set_mtime(entry.get(), item.mtime, 0);
    // Only regular files are given a size; folders and links get no size, and a link's target is
    // taken from data.
    switch (item.kind) {
      case ZipFixtureEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case ZipFixtureEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ZipFixtureEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_copy_symlink(entry.get(), item.data.c_str());
        break;
    }
    // Set after the file type; for links the fixture's mode is 0777 as made by
    // ZipFixtureEntry::link.
    archive_entry_set_perm(entry.get(), item.mode);
    ASSERT_EQ(archive_write_header(out.get(), entry.get()), ARCHIVE_OK)
        << item.name << ": " << archive_error_string(out.get());
    // A header alone stands for an empty file, a folder or a link. The data write must report the
    // full length, so a short write fails the test.
    if (item.kind == ZipFixtureEntry::Kind::file && !item.data.empty()) {
      ASSERT_EQ(archive_write_data(out.get(), item.data.data(), item.data.size()),
                static_cast<la_ssize_t>(item.data.size()));
    }
  }
  // Failures that show only at close also fail the test, with libarchive's message attached.
  ASSERT_EQ(archive_write_close(out.get()), ARCHIVE_OK) << archive_error_string(out.get());
}

}  // namespace lumo::test
