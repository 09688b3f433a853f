/*
 * Tries the locale names in order and makes the first that exists current for this thread.
 */
#include "utf8_locale.h"

#include <initializer_list>

namespace lumo {

Utf8Locale::Utf8Locale() {
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    locale_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (active()) break;
  }
  // The previous locale is kept for the destructor.
  if (active()) previous_ = ::uselocale(locale_);
}

Utf8Locale::~Utf8Locale() {
  if (!active()) return;
  ::uselocale(previous_);
  ::freelocale(locale_);
}

}  // namespace lumo
