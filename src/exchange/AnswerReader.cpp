#include "exchange/AnswerReader.h"

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace answer {
namespace {

// "." as the decimal separator whatever the process locale says.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// One cursor over the text. Every method returns false when the text is
// unreadable; the caller then drops whatever was built.
struct Parser {
    std::u16string_view s;
    std::size_t pos = 0;
    int depth = 0;

    bool AtEnd() const { return pos >= s.size(); }
    char16_t Peek() const { return s[pos]; }

    // Every code unit up to U+0020 counts as space, control characters included.
    void SkipSpace()
    {
        while (pos < s.size() && s[pos] <= u' ')
            ++pos;
    }

    // Lower-case words; nothing needs to follow them ("truex" is true).
    bool TryWord(std::u16string_view word)
    {
        if (s.substr(pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    bool ParseValue(Value& out)
    {
        SkipSpace();
        if (AtEnd())
            return false;
        const char16_t c = Peek();
        // The words come first; only their first letters can start them.
        if (c == u't' && TryWord(u"true")) {
            out.kind = Kind::Boolean;
            out.boolean = true;
            return true;
        }
        if (c == u'f' && TryWord(u"false")) {
            out.kind = Kind::Boolean;
            out.boolean = false;
            return true;
        }
        if (c == u'n' && TryWord(u"null")) {
            out.kind = Kind::Null;
            return true;
        }
        if (c == u'+' || c == u'-' || IsDigit(c))
            return ParseNumber(out);
        if (c == u'"') {
            out.kind = Kind::Text;
            return ParseText(out.text);
        }
        if (c == u'[' || c == u'{') {
            if (++depth > kMaxDepth)
                return false;
            const bool ok = c == u'[' ? ParseList(out) : ParseObject(out);
            --depth;
            return ok;
        }
        return false;
    }

    bool Digits()
    {
        const std::size_t start = pos;
        while (!AtEnd() && IsDigit(Peek()))
            ++pos;
        return pos > start;
    }

    // [+-] digits [. digits] [(e|E) [+-] digits]; leading zeros allowed.
    bool ParseNumber(Value& out)
    {
        const std::size_t start = pos;
        if (Peek() == u'+' || Peek() == u'-')
            ++pos;
        if (!Digits())
            return false;
        if (!AtEnd() && Peek() == u'.') {
            ++pos;
            if (!Digits())
                return false;
        }
        if (!AtEnd() && (Peek() == u'e' || Peek() == u'E')) {
            ++pos;
            if (!AtEnd() && (Peek() == u'+' || Peek() == u'-'))
                ++pos;
            if (!Digits())
                return false;
        }
        long double value = 0;
        if (!FastNumber(s.substr(start, pos - start), value)) {
            std::string ascii(s.begin() + start, s.begin() + pos);  // only [0-9+-.eE] here
            value = strtold_l(ascii.c_str(), nullptr, CLocale());
            if (std::isinf(value))
                return false;  // beyond the 80-bit range
        }
        out.kind = Kind::Number;
        out.number = value;
        return true;
    }

    // Most numbers have few digits: with at most 19 significant digits and a
    // power of ten up to 10^27, both are exact in the 64-bit significand, so
    // one multiplication or division rounds exactly as strtold would.
    static bool FastNumber(std::u16string_view number, long double& value)
    {
        static constexpr int kMaxPower = 27;
        std::size_t i = 0;
        const bool negative = number[i] == u'-';
        if (number[i] == u'+' || number[i] == u'-')
            ++i;
        std::uint64_t mantissa = 0;
        int digits = 0;
        int exponent = 0;
        for (; i < number.size() && IsDigit(number[i]); ++i) {
            if (mantissa == 0 && number[i] == u'0')
                continue;  // leading zeros count for nothing
            if (++digits > 19)
                return false;
            mantissa = mantissa * 10 + (number[i] - u'0');
        }
        if (i < number.size() && number[i] == u'.') {
            for (++i; i < number.size() && IsDigit(number[i]); ++i) {
                if (mantissa == 0 && number[i] == u'0') {
                    --exponent;
                    continue;
                }
                if (++digits > 19)
                    return false;
                mantissa = mantissa * 10 + (number[i] - u'0');
                --exponent;
            }
        }
        if (i < number.size()) {  // e or E
            ++i;
            const bool negativeExponent = number[i] == u'-';
            if (number[i] == u'+' || number[i] == u'-')
                ++i;
            int written = 0;
            for (; i < number.size(); ++i) {
                if (written > 1000)
                    return false;
                written = written * 10 + (number[i] - u'0');
            }
            exponent += negativeExponent ? -written : written;
        }
        if (exponent < -kMaxPower || exponent > kMaxPower)
            return false;
        long double power = 1;
        for (int k = 0; k < (exponent < 0 ? -exponent : exponent); ++k)
            power *= 10;
        value = exponent < 0 ? static_cast<long double>(mantissa) / power : static_cast<long double>(mantissa) * power;
        if (negative)
            value = -value;
        return true;
    }

    // At the opening quotation mark.
    bool ParseText(std::u16string& out)
    {
        ++pos;
        for (;;) {
            const std::size_t run = pos;
            while (!AtEnd() && Peek() != u'"' && Peek() != u'\\')
                ++pos;
            out.append(s.substr(run, pos - run));
            if (AtEnd())
                return false;
            if (Peek() == u'"') {
                ++pos;
                return true;
            }
            ++pos;  // backslash
            if (AtEnd())
                return false;
            const char16_t e = s[pos++];
            switch (e) {
            case u'"': out += u'"'; break;
            case u'\'': out += u'\''; break;
            case u'/': out += u'/'; break;
            case u'\\': out += u'\\'; break;
            case u'b': out += u'\b'; break;
            case u'f': out += u'\f'; break;
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            case u'u':
                if (!ParseUnicodeEscape(out))
                    return false;
                break;
            default:
                break;  // unknown escape: both characters are dropped
            }
        }
    }

    // Up to four hex digits; fewer are used when the closing quote comes first.
    bool ParseUnicodeEscape(std::u16string& out)
    {
        unsigned value = 0;
        int count = 0;
        while (count < 4) {
            if (AtEnd())
                return false;
            if (Peek() == u'"')
                break;
            const int digit = HexValue(Peek());
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
            ++pos;
            ++count;
        }
        if (count == 0)
            return false;
        out += static_cast<char16_t>(value);
        return true;
    }

    // Commas between elements are optional; one may stand before the closing
    // bracket, but none before the first element and never two in a row.
    template <class ParseElement>
    bool ParseSequence(char16_t close, ParseElement element)
    {
        ++pos;
        bool any = false;
        bool afterComma = false;
        for (;;) {
            SkipSpace();
            if (AtEnd())
                return false;
            if (Peek() == close) {
                ++pos;
                return true;
            }
            if (Peek() == u',') {
                if (!any || afterComma)
                    return false;
                afterComma = true;
                ++pos;
                continue;
            }
            if (!element())
                return false;
            any = true;
            afterComma = false;
        }
    }

    bool ParseList(Value& out)
    {
        out.kind = Kind::List;
        return ParseSequence(u']', [&] {
            out.items.emplace_back();
            return ParseValue(out.items.back());
        });
    }

    bool ParseObject(Value& out)
    {
        out.kind = Kind::Object;
        return ParseSequence(u'}', [&] {
            if (Peek() != u'"')
                return false;  // names are double-quoted texts
            Member& member = out.members.emplace_back();
            if (!ParseText(member.name))
                return false;
            SkipSpace();
            if (AtEnd() || Peek() != u':')
                return false;
            ++pos;
            return ParseValue(member.value);
        });
    }
};

}  // namespace

std::unique_ptr<AnswerDocument> ReadAnswer(std::u16string_view text) noexcept
{
    try {
        auto document = std::make_unique<AnswerDocument>();
        Parser parser{text};
        if (!parser.ParseValue(document->root))
            return nullptr;
        return document;
    } catch (...) {
        return nullptr;  // out of memory on a huge answer: unreadable
    }
}

const Value* Field(const Value* value, std::u16string_view name) noexcept
{
    if (!value || value->kind != Kind::Object)
        return value;
    for (const Member& member : value->members)
        if (member.name == name)
            return &member.value;
    return nullptr;
}

}  // namespace answer
