#include "platform/CDecimal.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

// The C runtime has no strtold_l: the "C" numeric locale is set for this
// thread alone for the one conversion, and the thread's own put back.
long double DecimalInCLocale(const char* text) noexcept
{
    const int mode = ::_configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    char saved[128] = "C";
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr); current && std::strlen(current) < sizeof saved)
        std::strcpy(saved, current);
    std::setlocale(LC_NUMERIC, "C");
    const long double value = std::strtold(text, nullptr);
    std::setlocale(LC_NUMERIC, saved);
    ::_configthreadlocale(mode);
    return value;
}
