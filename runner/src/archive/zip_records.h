// The records of the ZIP archives the runner writes, in the one layout every entry uses: DOS time
// 1980-01-01 00:00:00, a one-byte extended-timestamp field with no times, Unix owner 0:0, Unix
// modes 0o100644 / 0o40755, UTF-8 names (flagged when they are not plain ASCII). A file's data is
// DEFLATE, followed by its CRC and sizes in a ZIP64 data descriptor, so an entry can go out before
// its length is known; ZIP64 fields appear in the central directory only where a value needs them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::zip_records {

// What the central directory needs of an entry once it is written.
struct EntryEnd {
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
};

void append_local_directory(std::string& out, std::string_view name);
void append_local_file(std::string& out, std::string_view name);
void append_data_descriptor(std::string& out, const EntryEnd& end);
void append_central_directory(std::string& out, std::string_view name, std::uint64_t offset);
void append_central_file(std::string& out, std::string_view name, std::uint64_t offset,
                         const EntryEnd& end);
// The end records for `entries` entries whose central directory of `size` bytes starts at
// `offset`.
void append_end(std::string& out, std::uint64_t entries, std::uint64_t offset, std::uint64_t size);

}  // namespace lumo::zip_records
