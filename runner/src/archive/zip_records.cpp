/*
 * Serialises each ZIP record into a caller's string as little-endian fields, so callers only
 * choose the order and track offsets. A file's local header leaves the CRC and sizes to
 * append_data_descriptor after its data. The central records and append_end then need those
 * EntryEnd values and the offsets the caller kept. ZIP64 fields appear in every file's local
 * header and descriptor, and elsewhere only where a value reaches 0xffffffff.
 */
#include "archive/zip_records.h"

namespace lumo::zip_records {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kMax32 = 0xffffffff;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kVersionPlain = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kDirMode = 040755;

// Low byte first: 0x1234 becomes the bytes 0x34 then 0x12; put32 and put64 build on this, low half
// first.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & kMax32));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// The flag is set only when some byte is 0x80 or above, so a pure ASCII name carries none.
std::uint16_t name_flag(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return kFlagUtf8;
  }
  return 0;
}

// Extended timestamp with no times, then Unix owner 0:0 (uid and gid of 4 bytes each).
constexpr std::uint16_t kCommonExtraSize = 5 + 15;
// Writes exactly kCommonExtraSize bytes: a 4-byte header plus one zero flag byte (5), then a
// 4-byte header plus 11 bytes of version, uid size, uid, gid size and gid (15).
void put_common_extra(std::string& out) {
  put16(out, 0x5455);
  put16(out, 1);
  out.push_back('\0');
  put16(out, 0x7875);
  put16(out, 11);
  out.push_back('\1');
  out.push_back('\4');
  put32(out, 0);
  out.push_back('\4');
  put32(out, 0);
}

// At or over 0xffffffff the field holds 0xffffffff and readers take the real value from the ZIP64
// extra; put_central tests with the same >=, so both always agree. For example, 5000000000 gives
// 0xffffffff here and a 64-bit copy in the extra.
std::uint32_t low32(std::uint64_t v) {
  return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
}

void put_local_start(std::string& out, std::uint16_t version, std::uint16_t flags,
                     std::uint16_t method) {
  put32(out, kLocalSig);
  put16(out, version);
  put16(out, flags);
  put16(out, method);
  put16(out, 0);  // time
  put16(out, kDosDate);
}

void put_central(std::string& out, std::string_view name, std::uint64_t offset, bool dir,
                 const EntryEnd& end) {
  // ZIP64 values, in the order the format fixes, for the fields that overflow.
  std::string zip64;
  if (end.size >= kMax32) put64(zip64, end.size);
  if (end.compressed >= kMax32) put64(zip64, end.compressed);
  if (offset >= kMax32) put64(zip64, offset);
  // Files always claim version 45 because their descriptor holds 64-bit sizes; a folder needs it
  // only when its offset overflows.
  const std::uint16_t version = dir && zip64.empty() ? kVersionPlain : kVersionZip64;
  put32(out, kCentralSig);
  put16(out, kMadeByUnix | version);
  put16(out, version);
  put16(out, static_cast<std::uint16_t>((dir ? 0 : kFlagDescriptor) | name_flag(name)));
  put16(out, dir ? 0 : 8);
  put16(out, 0);
  put16(out, kDosDate);
  put32(out, end.crc);
  put32(out, low32(end.compressed));
  put32(out, low32(end.size));
  put16(out, static_cast<std::uint16_t>(name.size()));
  // The ZIP64 extra adds its 4-byte header plus its values, e.g. 4 + 8 when only the offset
  // overflows.
  put16(out, static_cast<std::uint16_t>(kCommonExtraSize + (zip64.empty() ? 0 : 4 + zip64.size())));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, (dir ? kDirMode : kFileMode) << 16);
  put32(out, low32(offset));
  out.append(name);
  put_common_extra(out);
  if (!zip64.empty()) {
    put16(out, 0x0001);
    put16(out, static_cast<std::uint16_t>(zip64.size()));
    out += zip64;
  }
}

}  // namespace

void append_local_directory(std::string& out, std::string_view name) {
  put_local_start(out, kVersionPlain, name_flag(name), 0);
  put32(out, 0);  // crc
  put32(out, 0);
  put32(out, 0);
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, kCommonExtraSize);
  out.append(name);
  put_common_extra(out);
}

void append_local_file(std::string& out, std::string_view name) {
  // The 0xffffffff sizes and zeroed 16-byte ZIP64 extra (hence + 20) leave the real CRC and sizes
  // to the descriptor after the data.
  put_local_start(out, kVersionZip64, kFlagDescriptor | name_flag(name), 8);
  put32(out, 0);  // crc, in the descriptor
  put32(out, kMax32);
  put32(out, kMax32);
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, kCommonExtraSize + 20);
  out.append(name);
  put_common_extra(out);
  put16(out, 0x0001);
  put16(out, 16);
  put64(out, 0);
  put64(out, 0);
}

void append_data_descriptor(std::string& out, const EntryEnd& end) {
  put32(out, kDescriptorSig);
  put32(out, end.crc);
  put64(out, end.compressed);
  put64(out, end.size);
}

void append_central_directory(std::string& out, std::string_view name, std::uint64_t offset) {
  put_central(out, name, offset, true, EntryEnd{});
}

void append_central_file(std::string& out, std::string_view name, std::uint64_t offset,
                         const EntryEnd& end) {
  put_central(out, name, offset, false, end);
}

void append_end(std::string& out, std::uint64_t entries, std::uint64_t offset, std::uint64_t size) {
  const bool zip64 = entries >= 0xffff || offset >= kMax32 || size >= kMax32;
  if (zip64) {
    // The ZIP64 end record follows the central directory directly, so the offset the locator gives
    // is where that directory ends.
    const std::uint64_t record = offset + size;
    put32(out, kEnd64Sig);
    put64(out, 44);
    put16(out, kMadeByUnix | kVersionZip64);
    put16(out, kVersionZip64);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries);
    put64(out, entries);
    put64(out, size);
    put64(out, offset);
    put32(out, kLocator64Sig);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  // Counts are capped at 0xffff, so with ZIP64 readers take the true counts and offsets from the
  // ZIP64 record.
  const std::uint16_t count = entries >= 0xffff ? 0xffff : static_cast<std::uint16_t>(entries);
  put32(out, kEndSig);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, low32(size));
  put32(out, low32(offset));
  put16(out, 0);
}

}  // namespace lumo::zip_records
