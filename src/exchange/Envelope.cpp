#include "exchange/Envelope.h"

#include "codepage/CodePage.h"
#include "uRsa/Base64.h"
#include "uSafeObj/Errors.h"

namespace {

// A field as a JSON string's content: a quotation mark or backslash in a
// venue name must not end the text early or add a member.
std::u16string Escaped(std::u16string_view field)
{
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(field.size());
    for (const char16_t c : field) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c < 0x20) {
            out += u"\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::u16string RequestJson(const RegistrationRequest& request)
{
    return FormatMessage(u"{\"ID\":\"%s\",\"NM\":\"%s\",\"MO\":\"%s\",\"CO\":\"%s\"}",
                         {Escaped(request.ID), Escaped(request.NM), Escaped(request.MO), Escaped(request.CO)});
}

std::string BuildEnvelope(const RegistrationRequest& request)
{
    // The server only ever sees what the code page can hold.
    const std::u16string json = codepage::Widen(codepage::Narrow(RequestJson(request)));
    return "{\"DATA\":\"" + Base64Encode(codepage::ToUtf8(json)) + "\"}";
}
