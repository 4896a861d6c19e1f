#include "exchange/AnswerText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "codepage/LocaleText.h"

namespace answer {

bool IsZero(Value value) noexcept
{
    switch (value.kind()) {
    case Kind::Number: return static_cast<double>(value.number()) == 0.0;
    case Kind::Text: return value.text() == u"0";
    case Kind::Boolean: return !value.boolean();
    default: return false;  // null, list and object never count as zero
    }
}

std::u16string FormatNumber(double value, std::u16string_view separator)
{
    if (std::isnan(value))
        return u"NAN";
    if (std::isinf(value))
        return value < 0 ? u"-INF" : u"INF";
    if (value == 0)
        return u"0";

    // Round to 15 significant digits first; the exponent may move when it does.
    // printf rounds exactly, as to_chars does, without the 170 KB of tables a
    // precision brings into a static program. Whatever separator the C locale
    // puts between its digits is skipped.
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    const char* const end = buffer + (length > 0 && length < static_cast<int>(sizeof buffer) ? length : 0);
    std::string digits;
    const char* p = buffer;
    for (; p != end && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    int exponent = 0;
    if (p != end)
        std::from_chars(p[1] == '+' ? p + 2 : p + 1, end, exponent);  // "e+05" or "e-05"
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string text = value < 0 ? "-" : "";
    if (exponent >= 15 || exponent < -4) {
        text += digits[0];
        if (digits.size() > 1)
            text.append(".").append(digits, 1);
        text.append("E").append(std::to_string(exponent));
    } else if (exponent >= 0) {
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            text += digits + std::string(whole - digits.size(), '0');
        } else {
            text.append(digits, 0, whole).append(".").append(digits, whole);
        }
    } else {
        text.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    }
    std::u16string out;
    for (const char c : text) {
        if (c == '.')
            out += separator;
        else
            out += static_cast<char16_t>(c);
    }
    return out;
}

std::u16string MessageText(Value message)
{
    if (message) {
        switch (message.kind()) {
        case Kind::Text: return std::u16string(message.text());
        case Kind::Number: return FormatNumber(static_cast<double>(message.number()), codepage::LocaleDecimalSeparator());
        case Kind::Boolean: return message.boolean() ? u"True" : u"False";
        default: break;
        }
    }
    throw Exception(u"注册服务器的应答中 EM 不是文本");
}

}  // namespace answer
