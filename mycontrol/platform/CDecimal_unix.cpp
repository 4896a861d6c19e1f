/*
 * Parses through one "C" locale object, made at first use and kept.
 */
#include "platform/CDecimal.h"

#include <locale.h>
#include <stdlib.h>

long double DecimalInCLocale(const char* text) noexcept
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtold_l(text, nullptr, c);
}
