// Why an archive could not be unpacked, in a form both programs can put into their own words.
#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace lumo {

enum class ZipFault {
  not_zip,             // no ZIP archive, or one whose directory cannot be read
  damaged,             // an entry's data is damaged (CRC, size or stream error)
  encrypted,           // an entry needs a password
  unsupported_method,  // an entry is compressed in a way the reader cannot unpack
  unsafe_entry,        // an entry would land outside the destination or go through a link
  too_big,             // the card has not room for what the archive declares
  card_full,           // the card filled up while unpacking
  write_failed,        // any other failure to create, write or rename on the card
};

struct ZipFailure {
  ZipFault fault = ZipFault::write_failed;
  std::string entry;   // the entry's name, when one entry is to blame
  std::string detail;  // the reader's or the system's own words
  int code = 0;        // errno, when a system call failed

  // One line in English for logs and tests: "entry <name>: <detail>".
  std::string text() const;
};

// The reason in Vietnamese and in English, for the programs' status lines and replies.
std::string zip_failure_vietnamese(const ZipFailure& failure);
std::string zip_failure_english(const ZipFailure& failure);

ZipFailure zip_failure(ZipFault fault, std::string entry, std::string detail, int code = 0);

// The outcome of a check or an extraction: success, or the failure that stopped it.
class [[nodiscard]] ZipStatus {
 public:
  ZipStatus() = default;
  ZipStatus(ZipFailure failure) : failure_(std::move(failure)) {}
  static ZipStatus success() { return ZipStatus(); }

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  const ZipFailure& failure() const { return *failure_; }
  Error error() const { return make_error(failure_->text(), failure_->code); }
  operator Status() const { return ok() ? Status::success() : Status(error()); }

 private:
  std::optional<ZipFailure> failure_;
};

}  // namespace lumo
