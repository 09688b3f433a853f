// ZIP archives assembled byte by byte, for headers no ZIP writer would produce: a local name that
// differs from the central one, a made-by host that disagrees with the mode bits, an encrypted
// flag, a method number the reader does not know, names without the UTF-8 flag, a wrong CRC or a
// declared size smaller than the data. Data is always stored (method 0 unless `method` says
// otherwise; the bytes are then stored as given).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::test {

struct RawZipEntry {
  std::string name;                       // the central directory's name
  std::optional<std::string> local_name;  // the local header's name, when it differs
  std::string data;                       // contents, or a link's target
  std::uint32_t unix_mode = 0100644;      // high half of the external attributes
  std::uint8_t host = 3;                  // made-by host: 3 Unix, 0 MS-DOS
  std::uint16_t flags = 0x0800;           // general purpose flags: UTF-8 names by default
  std::uint16_t method = 0;               // 0 stored; 9 Deflate64 and so on are named only
  std::optional<std::uint32_t> crc;       // the CRC written, when not the data's own
  std::optional<std::uint32_t> size;      // the uncompressed size written, when not the data's

  static RawZipEntry file(std::string name, std::string data) {
    RawZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
  }
  static RawZipEntry link(std::string name, std::string target) {
    RawZipEntry e = file(std::move(name), std::move(target));
    e.unix_mode = 0120777;
    return e;
  }
  static RawZipEntry folder(std::string name) {
    RawZipEntry e = file(std::move(name), "");
    e.unix_mode = 040755;
    return e;
  }
};

std::uint32_t crc32_of(const std::string& data);

// The archive's bytes.
std::string raw_zip(const std::vector<RawZipEntry>& entries);

// Writes raw_zip(entries) to `path`.
void write_raw_zip(const std::filesystem::path& path, const std::vector<RawZipEntry>& entries);

}  // namespace lumo::test
