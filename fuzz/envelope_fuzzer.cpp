// Any four texts: the body must be {"DATA":"<Base64>"} whose Base64 decodes
// to the UTF-8 of the request JSON after the code-page round trip.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <string>

#include "codepage/CodePage.h"
#include "exchange/Envelope.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string Decode(const std::string& base64)
{
    Check(base64.size() % 4 == 0);
    std::string out(base64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
    Check(n >= 0);
    std::size_t length = static_cast<std::size_t>(n);
    for (std::size_t i = base64.size(); i > 0 && base64[i - 1] == '='; --i)
        --length;  // EVP_DecodeBlock counts the padding as zero bytes
    out.resize(length);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is UTF-16 code units (lone surrogates included); 0xFFFF separates the fields.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    RegistrationRequest request;
    std::u16string* fields[] = {&request.ID, &request.NM, &request.MO, &request.CO};
    std::size_t field = 0;
    for (char16_t c : units) {
        if (c == 0xFFFF && field < 3)
            ++field;
        else
            *fields[field] += c;
    }

    const std::string body = BuildEnvelope(request);
    const std::string head = "{\"DATA\":\"", tail = "\"}";
    Check(body.size() >= head.size() + tail.size());
    Check(body.compare(0, head.size(), head) == 0);
    Check(body.compare(body.size() - tail.size(), tail.size(), tail) == 0);
    const std::string base64 = body.substr(head.size(), body.size() - head.size() - tail.size());
    Check(base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string::npos);

    const std::string expected = codepage::ToUtf8(codepage::Widen(codepage::Narrow(RequestJson(request))));
    Check(Decode(base64) == expected);
    return 0;
}
