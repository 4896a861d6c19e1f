#pragma once
// A decimal number read with "." as its separator, whatever the process
// locale says (Qt sets the user's locale on Unix, where it can be a comma).

// strtold in the "C" locale, thread-safe.
long double DecimalInCLocale(const char* text) noexcept;
