#include "support/Reference936.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "support/UnderWine_win.h"

// Windows' own table for 936, whatever the system's ANSI code page is.
bool ReferenceDecode936(const std::string& bytes, char16_t& character)
{
    // Wine's table lacks the one single byte that Windows maps at the top
    // (0xFF to U+F8F5, as ICU's windows-936 has it too): Windows' value.
    static const bool wine = UnderWine();
    if (wine && bytes == "\xFF") {
        character = u'\uF8F5';
        return true;
    }
    wchar_t out[4] = {};
    const int n = ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), out, 4);
    character = static_cast<char16_t>(out[0]);
    return n == 1;
}
