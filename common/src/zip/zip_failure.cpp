/*
 * Builds ZipFailure values and turns them into text: a plain English line for logs, and full
 * sentences in Vietnamese or English whose wording is chosen by the fault. In both sentence
 * builders, write_failed falls out of the switch to the closing return, which mentions the entry
 * only when one is set. The two builders keep the same case order, so a new fault needs a case in
 * each.
 */
#include "zip/zip_failure.h"

namespace lumo {

ZipFailure zip_failure(ZipFault fault, std::string entry, std::string detail, int code) {
  return ZipFailure{fault, std::move(entry), std::move(detail), code};
}

std::string ZipFailure::text() const {
  // With no entry the detail stands alone; otherwise entry "a/b.txt" and detail "bad CRC" give
  // "entry a/b.txt: bad CRC".
  if (entry.empty()) return detail;
  return "entry " + entry + ": " + detail;
}

std::string zip_failure_vietnamese(const ZipFailure& f) {
  const std::string& name = f.entry;
  switch (f.fault) {
    case ZipFault::not_zip:
      return "không phải file ZIP hợp lệ (" + f.detail + ")";
    case ZipFault::damaged:
      return "mục " + name + " bị hỏng (" + f.detail + ")";
    case ZipFault::encrypted:
      return "mục " + name + " có mật khẩu, không thể giải nén";
    case ZipFault::unsupported_method:
      return "mục " + name + " dùng kiểu nén không được hỗ trợ (" + f.detail + ")";
    case ZipFault::unsafe_entry:
      return "mục " + name + " không an toàn (" + f.detail + ")";
    case ZipFault::too_big:
      return "thẻ nhớ không đủ chỗ trống (" + f.detail + ")";
    case ZipFault::card_full:
      return "thẻ nhớ đã đầy khi ghi " + name;
    case ZipFault::write_failed:
      // Left to the shared return below, which has a shorter form for a failure that names no
      // entry.
      break;
  }
  return name.empty() ? "lỗi ghi (" + f.detail + ")"
                      : "không ghi được " + name + " (" + f.detail + ")";
}

std::string zip_failure_english(const ZipFailure& f) {
  const std::string& name = f.entry;
  switch (f.fault) {
    case ZipFault::not_zip:
      return "not a valid ZIP archive (" + f.detail + ")";
    case ZipFault::damaged:
      return "entry " + name + " is damaged (" + f.detail + ")";
    case ZipFault::encrypted:
      return "entry " + name + " is password-protected";
    case ZipFault::unsupported_method:
      return "entry " + name + " uses an unsupported compression method (" + f.detail + ")";
    case ZipFault::unsafe_entry:
      return "entry " + name + " is unsafe (" + f.detail + ")";
    case ZipFault::too_big:
      return "not enough free space on the card (" + f.detail + ")";
    case ZipFault::card_full:
      return "the card is full while writing " + name;
    case ZipFault::write_failed:
      break;
  }
  return name.empty() ? "write error (" + f.detail + ")"
                      : "cannot write " + name + " (" + f.detail + ")";
}

}  // namespace lumo
