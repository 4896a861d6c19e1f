/*
 * Turns C library texts into UTF-16 through iconv, taking the source charset from the current
 * locale at each call. Error texts and the decimal separator both pass through the one decoding
 * function, which replaces what it cannot decode and carries on, so its callers get a string and
 * no error.
 */
#include "codepage/LocaleText.h"

#include <bit>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <utility>

namespace codepage {
namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16 is taken from iconv as little-endian");

// Owns one iconv descriptor.
class Iconv {
public:
    Iconv(const char* to, const char* from) noexcept : cd_(::iconv_open(to, from)) {}
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv()
    {
        if (ok())
            ::iconv_close(cd_);
    }
    bool ok() const noexcept { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const noexcept { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::u16string FromLocaleCharset(std::string_view bytes)
{
    Iconv cd("UTF-16LE", ::nl_langinfo(CODESET));
    std::u16string out;
    // With no converter for the charset, ASCII bytes pass unchanged and every other byte becomes
    // U+FFFD.
    if (!cd.ok()) {
        for (const char c : bytes)
            out += static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD';
        return out;
    }
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char16_t buffer[256];
        char* dst = reinterpret_cast<char*>(buffer);
        std::size_t dstLeft = sizeof buffer;
        const std::size_t rc = ::iconv(cd.get(), &in, &inLeft, &dst, &dstLeft);
        // Saved at once, because append may allocate and change errno before it is tested.
        const int err = errno;
        out.append(buffer, static_cast<std::size_t>(reinterpret_cast<char16_t*>(dst) - buffer));
        // A full buffer (E2BIG) is no error: iconv has advanced in and inLeft, so the next round
        // continues from there. Other failures drop one byte, which keeps the loop moving to its
        // end.
        if (rc == static_cast<std::size_t>(-1) && err != E2BIG) {
            out += u'\uFFFD';  // a byte that does not decode: skip it
            ++in;
            --inLeft;
        }
    }
    return out;
}

std::u16string SystemErrorText(int error)
{
    char buffer[256];
    // GNU strerror_r: the text may be in the buffer or a static string.
    std::u16string text = FromLocaleCharset(::strerror_r(error, buffer, sizeof buffer));
    if (!text.empty() && text.back() == u'.')
        text.pop_back();
    return text;
}

std::u16string LocaleDecimalSeparator()
{
    const char* separator = ::nl_langinfo(RADIXCHAR);
    std::u16string text = separator ? FromLocaleCharset(separator) : std::u16string();
    return text.empty() ? u"." : text;
}

}  // namespace codepage
