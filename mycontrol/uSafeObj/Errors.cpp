/*
 * Builds the program's errors, holding each message in both UTF-16 and UTF-8, and fills their
 * templates.
 */
#include "uSafeObj/Errors.h"

#include "codepage/CodePage.h"

// utf8_ is made from the member, so message_ must stay declared first.
Exception::Exception(std::u16string message)
    : message_(std::move(message)), utf8_(codepage::ToUtf8(message_)) {}

EAssertionFailed::EAssertionFailed(const char* file, int line)
    : Exception(FormatMessage(u"Assertion failure (%s, line %s)",
                              {codepage::FromUtf8(file), codepage::FromUtf8(std::to_string(line))})) {}

std::u16string FormatMessage(std::u16string_view templ, std::initializer_list<std::u16string_view> args)
{
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        // "%s: %d" with "a" and "5" gives "a: 5"; marks without an argument vanish.
        if (templ[i] == u'%' && i + 1 < templ.size() && (templ[i + 1] == u's' || templ[i + 1] == u'd')) {
            if (next != args.end())
                out += *next++;
            ++i;
        } else {
            out += templ[i];
        }
    }
    return out;
}
