/*
 * Converts text between UTF-16, code page 936 and UTF-8. Narrow and FirstUnsendable look
 * characters up in a reverse table that Encoding builds on first use from the included tables,
 * while Widen reads those tables directly; ToUtf8 and FromUtf8 work by arithmetic alone. The
 * conversions report no errors: Narrow writes "?" for what the code page lacks, and the others
 * write U+FFFD for malformed input. A caller that must not lose characters can ask FirstUnsendable
 * before it narrows.
 */
#include "codepage/CodePage.h"

#include <array>
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codepage {
namespace {

#include "codepage/Cp936Table.inc"

constexpr char16_t kReplacement = u'\uFFFD';
constexpr char kDefaultCharacter = '?';

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
// 0x7F is no trail, which leaves 190 trails for each lead.
bool IsTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// Position in kDoubleByte, with 190 entries to a lead; both bytes must have passed IsLead and
// IsTrail. Trails above 0x7F move down one to close the gap: 81 7E gives 62, 81 80 gives 63 and 82
// 40 gives 190.
std::size_t DoubleByteIndex(unsigned char lead, unsigned char trail)
{
    return (lead - 0x81u) * 190u + (trail - 0x40u) - (trail > 0x7F ? 1u : 0u);
}

// UTF-16 code unit -> its bytes (one byte below 0x100, else lead << 8 | trail),
// 0 where the code page has neither the character nor a best fit.
using EncodeTable = std::array<std::uint16_t, 0x10000>;

// Built by the first caller; C++ makes others that arrive meanwhile wait until it is ready. ASCII
// is not filled in, so readers must deal with c < 0x80 before they look here.
const EncodeTable& Encoding()
{
    // Never destroyed: a store that an exit() waits for still narrows text
    // after the exit has begun destroying what was made later than its wait.
    static const EncodeTable* const table = [] {
        // make_unique zeroes the array, and 0 is the mark for "no such character".
        auto t = std::make_unique<EncodeTable>();
        // Best fits go in first so that the exact mappings written below replace them. A second
        // byte of 0 marks a single-byte fit.
        for (const BestFit& fit : kBestFits)
            (*t)[fit.character] = fit.bytes[1] ? static_cast<std::uint16_t>(fit.bytes[0] << 8 | fit.bytes[1]) : fit.bytes[0];
        // A table entry of 0 means the byte stands for no character.
        for (unsigned b = 0x80; b <= 0xFF; ++b)
            if (kSingleByte[b - 0x80])
                (*t)[kSingleByte[b - 0x80]] = static_cast<std::uint16_t>(b);
        // Should a character occur under several byte pairs, the last one written, with the
        // highest lead and then trail, is the one Narrow sends.
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
                if (trail != 0x7F)
                    (*t)[kDoubleByte[DoubleByteIndex(lead, trail)]] = static_cast<std::uint16_t>(lead << 8 | trail);
        return t.release();
    }();
    return *table;
}

}  // namespace

std::string Narrow(std::u16string_view text)
{
    const EncodeTable& table = Encoding();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1]))
            ++i;  // the code page has nothing beyond the basic plane: one "?" for the pair
        const std::uint16_t bytes = table[c];
        if (bytes == 0) {
            out += kDefaultCharacter;
        } else if (bytes < 0x100) {
            out += static_cast<char>(bytes);
        } else {
            // Lead byte first: U+4E2D is stored as 0xD6D0 and goes out as D6 D0.
            out += static_cast<char>(bytes >> 8);
            out += static_cast<char>(bytes & 0xFF);
        }
    }
    return out;
}

// Gives the first character Narrow would turn into "?", with a surrogate pair kept whole, or an
// empty string if there is none. A best fit counts as sendable although it changes the character.
std::u16string FirstUnsendable(std::u16string_view text)
{
    const EncodeTable& table = Encoding();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80 || table[c] != 0)
            continue;
        const bool pair = IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1]);
        return std::u16string(text.substr(i, pair ? 2 : 1));
    }
    return {};
}

std::u16string Widen(std::string_view bytes)
{
    std::u16string out;
    // Each step below reads at least one byte for every unit it writes, so this size is always
    // enough and dst needs no bounds check.
    out.resize(bytes.size());
    char16_t* dst = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    while (p < end) {
#if defined(__SSE2__)
        // Sixteen ASCII bytes at a time: most of an answer is ASCII.
        while (end - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // The mask collects the top bit of each byte; one set bit means a byte that is not
            // ASCII. The code below then takes one character, and the block is tried again.
            if (_mm_movemask_epi8(chunk) != 0)
                break;
            const __m128i zero = _mm_setzero_si128();
            // Interleaving with zero bytes turns each ASCII byte into a little-endian UTF-16 unit,
            // eight from each half.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(chunk, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(chunk, zero));
            p += 16;
            dst += 16;
        }
        // The blocks may have used up the input exactly, and *p would then read past it.
        if (p == end)
            break;
#endif
        const unsigned char b = *p;
        if (b < 0x80) {
            *dst++ = b;
            ++p;
        } else if (IsLead(b)) {
            // A lead byte without a valid trail is one bad byte; the next byte
            // starts afresh (a trail in the ASCII range stays with its lead).
            if (p + 1 < end && IsTrail(p[1])) {
                *dst++ = kDoubleByte[DoubleByteIndex(b, p[1])];
                p += 2;
            } else {
                *dst++ = kReplacement;
                // D6 followed by a line feed gives U+FFFD, and the line feed is then read on its
                // own.
                ++p;
            }
        } else {
            *dst++ = kSingleByte[b - 0x80];
            // Only 0x80 and 0xFF come here, since every byte between them is a lead.
            ++p;
        }
    }
    // Cuts off the units that double-byte characters left unused.
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHigh(text[i]) || IsLow(text[i])) {
            // UTF-8 has no valid form for half a pair.
            c = kReplacement;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+4E2D becomes E4 B8 AD: four bits, then six and six.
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
        // How many continuation bytes the first byte calls for; -1 if it cannot start a sequence.
        int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
        char32_t c = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
        // The last continuation byte must lie inside the input, so the loop below cannot run past
        // a sequence cut short.
        bool ok = extra >= 0 && i + extra < bytes.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            ok = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, halves of surrogate pairs and values beyond Unicode: C0 80
        // decodes to 0, below the minimum of 0x80. Testing ok first also keeps an extra of -1 from
        // indexing kMin.
        ok = ok && c >= kMin[extra] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!ok) {
            out += kReplacement;
            // Moves on by one byte only, so good text after a broken sequence is kept: E4 B8 "A"
            // gives two U+FFFD and then "A".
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
