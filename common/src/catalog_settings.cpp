/*
 * Gives the catalog host and pinned address from the environment, or from the compiled-in
 * defaults, and hands a value back only when its validator accepts it. The #error lines make both
 * defaults required at build time.
 */
#include "catalog_settings.h"

#include <cstdlib>

#ifndef LUMO_DEFAULT_CATALOG_HOST
#error "LUMO_DEFAULT_CATALOG_HOST must name the catalog server"
#endif
#ifndef LUMO_DEFAULT_CATALOG_PINNED_ADDRESS
#error "LUMO_DEFAULT_CATALOG_PINNED_ADDRESS must give the catalog server's IPv4 address"
#endif

namespace lumo {
namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An empty variable counts as unset. The fallback is checked as well, so a bad compiled-in default
// is refused too.
Result<std::string> setting(const char* name, const char* fallback, bool (*valid)(std::string_view),
                            const char* what) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr && *value != '\0' ? value : fallback;
  if (!valid(text)) return make_error(std::string(name) + " is not " + what + ": " + text);
  return text;
}

}  // namespace

bool is_host_name(std::string_view text) {
  // 253 characters is the whole name's limit; each label is held to 63 below.
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Refuses "a..b" (an empty label), "-a.b" and "a-.b".
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label)
      if (!is_alnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_dotted_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    unsigned value = 0;
    // Stops after four digits, so "1234" reaches digits == 4 and is refused below; this also keeps
    // `value` small enough not to overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    // Refuses "01" and "007" while still taking a lone "0".
    if (digits > 1 && text[i - digits] == '0') return false;
    if (++parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

Result<std::string> catalog_host() {
  return setting("LUMO_CATALOG_HOST", LUMO_DEFAULT_CATALOG_HOST, is_host_name, "a host name");
}

Result<std::string> catalog_pinned_address() {
  return setting("LUMO_CATALOG_PINNED_ADDRESS", LUMO_DEFAULT_CATALOG_PINNED_ADDRESS, is_dotted_ipv4,
                 "a dotted IPv4 address");
}

}  // namespace lumo
