/*
 * Turns error numbers into text and Error values. Every form goes through errno_description, which
 * reads glibc's description table and falls back to a numbered text when the table has no entry.
 */
#include "posix/errno_text.h"

#include <string.h>

#include <utility>

namespace lumo {

std::string errno_description(int err) {
  // strerror may share one buffer between threads; the description table does not.
  if (const char* text = ::strerrordesc_np(err)) return text;
  return "Unknown error " + std::to_string(err);
}

std::string errno_text(int err) {
  return errno_description(err) + " (os error " + std::to_string(err) + ")";
}

Error errno_error(int err) {
  return make_error(errno_text(err), err);
}

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  std::string text(what);
  text += " '";
  text += path.native();
  text += "'";
  // This overload only adds the quoted path, then hands on to the other os_error.
  return os_error(std::move(text), err);
}

Error os_error(std::string what, int err) {
  what += ": ";
  what += errno_description(err);
  return make_error(std::move(what), err);
}

}  // namespace lumo
