#pragma once
// Texts that come from the C library in the user's locale, not in the code page.

#include <string>
#include <string_view>

namespace codepage {

// Bytes in the current locale's charset (nl_langinfo(CODESET)) -> UTF-16;
// an undecodable byte becomes U+FFFD.
std::u16string FromLocaleCharset(std::string_view bytes);

// strerror's text for `error`, decoded from the locale's charset, without a
// final full stop.
std::u16string SystemErrorText(int error);

// The current locale's decimal separator (LC_NUMERIC), "." where it has none.
std::u16string LocaleDecimalSeparator();

}  // namespace codepage
