// A UTF-8 character type for the calling thread while an object of this type lives, so libraries
// that convert names through the C locale (libarchive) read and write them as UTF-8 whatever the
// process locale is. Only the calling thread is affected (uselocale), so other threads may keep
// theirs at the same time.
#pragma once

#include <locale.h>

namespace lumo {

class Utf8Locale {
 public:
  Utf8Locale();
  ~Utf8Locale();
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  // False where the system has no UTF-8 locale at all (the thread keeps its own).
  bool active() const { return locale_ != static_cast<locale_t>(0); }

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace lumo
