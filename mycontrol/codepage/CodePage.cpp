#include "codepage/CodePage.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <stdexcept>
#include <utility>

namespace codepage {
namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16 is handed to iconv as little-endian");
constexpr const char* kUtf16 = "UTF-16LE";
constexpr char16_t kReplacement = u'\uFFFD';

// Owns one iconv descriptor.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    Iconv(Iconv&& other) noexcept : cd_(std::exchange(other.cd_, reinterpret_cast<iconv_t>(-1))) {}
    ~Iconv()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }

    // Converts as much as it can; returns false with errno set where it stopped.
    bool Convert(const char*& in, std::size_t& inLeft, std::string& out)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        for (;;) {
            char buffer[4096];
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            char* src = const_cast<char*>(in);
            const std::size_t rc = iconv(cd_, &src, &inLeft, &dst, &dstLeft);
            const int err = errno;
            in = src;
            out.append(buffer, dst);
            if (rc != static_cast<std::size_t>(-1)) {
                // Flush any shift state (none for these code pages, but cheap).
                dst = buffer;
                dstLeft = sizeof buffer;
                iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
                out.append(buffer, dst);
                return true;
            }
            if (err != E2BIG) {
                errno = err;
                return false;
            }
        }
    }

private:
    iconv_t cd_;
};

// Descriptors are not thread-safe; each thread keeps its own.
Iconv& ToCodePage()
{
    thread_local Iconv cd(kSystemCodePage, kUtf16);
    return cd;
}
Iconv& ToCodePageBestFit()
{
    thread_local Iconv cd((std::string(kSystemCodePage) + "//TRANSLIT").c_str(), kUtf16);
    return cd;
}
Iconv& FromCodePage()
{
    thread_local Iconv cd(kUtf16, kSystemCodePage);
    return cd;
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One character of the code page: a byte below 0x80, or a lead byte and a trail.
bool IsOneCharacter(const std::string& bytes)
{
    if (bytes.size() == 1)
        return true;
    return bytes.size() == 2 && static_cast<unsigned char>(bytes[0]) >= 0x81;
}

// iconv's transliteration tables come from the thread's LC_CTYPE locale; the
// "C" locale has almost none, so best fits are looked up under C.UTF-8.
class BestFitLocale {
public:
    BestFitLocale()
    {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8)
            previous_ = uselocale(utf8);
    }
    ~BestFitLocale()
    {
        if (previous_)
            uselocale(previous_);
    }
    BestFitLocale(const BestFitLocale&) = delete;
    BestFitLocale& operator=(const BestFitLocale&) = delete;

private:
    locale_t previous_ = nullptr;
};

std::string BestFit(std::u16string_view character)
{
    BestFitLocale locale;
    const char* in = reinterpret_cast<const char*>(character.data());
    std::size_t left = character.size() * sizeof(char16_t);
    std::string out;
    if (ToCodePageBestFit().Convert(in, left, out) && IsOneCharacter(out))
        return out;
    return "?";
}

}  // namespace

namespace {

// Converts text without ASCII shortcuts; every character goes through iconv.
void NarrowRun(std::u16string_view text, std::string& out)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char* in = reinterpret_cast<const char*>(text.data() + pos);
        std::size_t left = (text.size() - pos) * sizeof(char16_t);
        if (ToCodePage().Convert(in, left, out))
            break;
        pos = text.size() - left / sizeof(char16_t);
        // iconv stopped at a character the code page lacks, or at a lone surrogate.
        std::size_t width = 1;
        if (IsHigh(text[pos]) && pos + 1 < text.size() && IsLow(text[pos + 1]))
            width = 2;
        out += BestFit(text.substr(pos, width));
        pos += width;
    }
}

void WidenRun(std::string_view bytes, std::u16string& out)
{
    std::string buffer;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const char* in = bytes.data() + pos;
        std::size_t left = bytes.size() - pos;
        buffer.clear();
        const bool done = FromCodePage().Convert(in, left, buffer);
        const std::size_t units = buffer.size() / sizeof(char16_t);
        const std::size_t old = out.size();
        out.resize(old + units);
        std::memcpy(out.data() + old, buffer.data(), units * sizeof(char16_t));
        if (done)
            break;
        pos = bytes.size() - left;
        out += kReplacement;
        ++pos;
    }
}

}  // namespace

// ASCII is the same in both forms and makes up most answers, so only the
// runs in between go through iconv.
std::string Narrow(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] < 0x80) {
            out += static_cast<char>(text[pos++]);
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= 0x80)
            ++pos;
        NarrowRun(text.substr(start, pos - start), out);
    }
    return out;
}

std::u16string Widen(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            out += static_cast<char16_t>(bytes[pos++]);
            continue;
        }
        // A lead byte takes the next byte as its trail, even one in the ASCII range.
        const std::size_t start = pos;
        while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) >= 0x80) {
            const auto b = static_cast<unsigned char>(bytes[pos]);
            pos += (b >= 0x81 && b <= 0xFE) ? 2 : 1;
        }
        pos = std::min(pos, bytes.size());
        WidenRun(bytes.substr(start, pos - start), out);
    }
    return out;
}

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHigh(text[i]) || IsLow(text[i])) {
            c = kReplacement;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
        char32_t c = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = extra >= 0 && i + extra < bytes.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            ok = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        ok = ok && c >= kMin[extra] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!ok) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return out;
}

}  // namespace codepage
