#include "codepage/LocaleText.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace codepage {
namespace {

std::u16string FromWide(const wchar_t* text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text), std::wcslen(text));
}

}  // namespace

// The C library's texts are in the ANSI code page on Windows.
std::u16string FromLocaleCharset(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
    return std::u16string(wide.begin(), wide.end());
}

// The C runtime's text for an errno value, asked for in UTF-16 so that no
// code page stands in between.
std::u16string SystemErrorText(int error)
{
    wchar_t buffer[256] = {};
    if (::_wcserror_s(buffer, sizeof buffer / sizeof buffer[0], error) != 0)
        return u"error " + std::u16string(reinterpret_cast<const char16_t*>(std::to_wstring(error).c_str()));
    std::u16string text = FromWide(buffer);
    if (!text.empty() && text.back() == u'.')
        text.pop_back();
    return text;
}

// The user's own decimal separator, as Windows' regional settings give it.
std::u16string LocaleDecimalSeparator()
{
    wchar_t buffer[8] = {};
    if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8) <= 1)
        return u".";
    return FromWide(buffer);
}

}  // namespace codepage
