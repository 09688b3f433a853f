/*
 * Lays out ZIP archives byte by byte. Each entry's local header and data are appended to the
 * output at once, while its central directory record collects in a second buffer. That buffer is
 * appended after the last entry, followed by the end record pointing at it. Names, CRC and size
 * can each come from the entry's overrides, so local and central headers may disagree on purpose.
 */
#include "raw_zip.h"

#include <fstream>
#include <stdexcept>

namespace lumo::test {
namespace {

// Little-endian, as ZIP requires: put32(out, 0x04034b50) appends the bytes 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    // This is the bitwise CRC-32 with the reflected polynomial ZIP uses. 0u - (crc & 1u) is all
    // ones when the low bit is set and zero otherwise, so the polynomial is XORed in only then. An
    // empty string gives 0.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string raw_zip(const std::vector<RawZipEntry>& entries) {
  constexpr std::uint32_t kDosTime = 0;                         // 00:00:00
  constexpr std::uint32_t kDosDate = (40 << 9) | (1 << 5) | 1;  // 2020-01-01
  std::string out;
  std::string central;
  for (const RawZipEntry& e : entries) {
    const std::string& local = e.local_name ? *e.local_name : e.name;
    const std::uint32_t crc = e.crc ? *e.crc : crc32_of(e.data);
    // The compressed size is always the real byte count, so a reader can still find the next
    // header; only the uncompressed size takes the override.
    const auto stored = static_cast<std::uint32_t>(e.data.size());
    const std::uint32_t size = e.size ? *e.size : stored;
    // Recorded before the local header is written, for the central record's offset field.
    const auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, stored);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(local.size()));
    put16(out, 0);
    out += local;
    out += e.data;

    put32(central, 0x02014b50);
    // The high byte is the made-by host and the low byte, 30, the spec version.
    put16(central, (static_cast<std::uint32_t>(e.host) << 8) | 30);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, stored);
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    const bool folder = !e.name.empty() && e.name.back() == '/';
    // The mode bits go in the high half. A name ending in '/' also gets the MS-DOS directory
    // attribute 0x10.
    put32(central, (e.unix_mode << 16) | (folder ? 0x10u : 0u));
    put32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entry counts for this disk and in total are the same, since the archive is a single disk.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

void write_raw_zip(const std::filesystem::path& path, const std::vector<RawZipEntry>& entries) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << raw_zip(entries);
  // A failure to open or to write shows up here as a failed flush.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace lumo::test
