// Upper-casing through the C library's Unicode tables of the C.UTF-8 locale,
// used only for this and never made the process's locale.
#include "kestrane/inventory/upper_case.h"

#include <locale.h>
#include <wctype.h>

#include "base/utf8.h"

namespace kestrane {

namespace {

locale_t utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

char32_t upperChar(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  locale_t locale = utf8Locale();
  if (locale == locale_t{}) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

}  // namespace

std::string upperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    base::utf8Char ch = base::decodeUtf8(text);
    if (ch.valid) {
      base::appendUtf8(out, upperChar(ch.codePoint));
    } else {
      out.append(text.substr(0, ch.length));
    }
    text.remove_prefix(ch.length);
  }
  return out;
}

}  // namespace kestrane
