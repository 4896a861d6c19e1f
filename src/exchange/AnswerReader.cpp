#include "exchange/AnswerReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codepage/CodePage.h"
#include "exchange/Extended80.h"

namespace answer {
namespace {

using Node = AnswerDocument::Node;
using NodeKind = AnswerDocument::NodeKind;

// The two kinds of text the reader walks: the code page's bytes and UTF-16.
using Byte = unsigned char;
template <class Unit>
inline constexpr bool kBytes = std::is_same_v<Unit, Byte>;

template <class Unit>
bool IsDigit(Unit c) { return c >= '0' && c <= '9'; }

template <class Unit>
int HexValue(Unit c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Windows 936: a lead byte with a valid trail byte is one character; any
// other byte is one character by itself (valid or not), as widening reads it.
bool IsLead(Byte b) { return b >= 0x81 && b <= 0xFE; }
bool IsTrail(Byte b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// The length of the character at `i` in code units of the text walked.
template <class Unit>
std::size_t CharLength(const Unit* s, std::size_t n, std::size_t i)
{
    if constexpr (kBytes<Unit>)
        return IsLead(s[i]) && i + 1 < n && IsTrail(s[i + 1]) ? 2 : 1;
    else
        return 1;
}

// Where a written exponent stops growing: far beyond any value's range, far
// below where the sum with the digit count could overflow.
constexpr std::int64_t kExponentLimit = std::int64_t{1} << 50;

// 10^0 .. 10^27: all exact in a 64-bit significand.
constexpr int kMaxExactPower = 27;
const long double* PowersOfTen()
{
    static const auto table = [] {
        struct { long double p[kMaxExactPower + 1]; } t{};
        long double power = 1;
        for (int i = 0; i <= kMaxExactPower; ++i, power *= 10)
            t.p[i] = power;
        return t;
    }();
    return table.p;
}

// A number too long for the exact path, converted from its short form: its
// significant digits and one exponent that already counts the zeros before
// and after them. So it reads the same whatever its digit count, and a value
// beyond the 80-bit range is unreadable however it is written.
template <class Unit>
bool ConvertLong(const Unit* s, std::size_t start, std::size_t mantissaEnd, std::int64_t written, bool negative,
                 long double& value)
{
    std::string digits;
    std::int64_t exponent = written;
    bool fraction = false;
    for (std::size_t i = start; i < mantissaEnd; ++i) {
        const Unit c = s[i];
        if (c == '.') {
            fraction = true;
        } else if (IsDigit(c) && (c != '0' || !digits.empty())) {
            digits += static_cast<char>(c);
            exponent -= fraction;
        } else if (IsDigit(c)) {
            exponent -= fraction;  // a leading zero
        }
    }
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (digits.empty()) {
        value = negative ? -0.0L : 0.0L;
        return true;
    }
    // The value is 0.<digits> x 10^magnitude; 80 bits reach about 10^4932.
    const std::int64_t magnitude = exponent + static_cast<std::int64_t>(digits.size());
    if (magnitude > 5000)
        return false;
    if (magnitude < -5000) {
        value = negative ? -0.0L : 0.0L;  // underflow reads as 0
        return true;
    }
    const std::string shortForm = (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
    return DecimalToExtended(shortForm.c_str(), value);
}

// [+-] digits [. digits] [(e|E) [+-] digits] at `pos`, which it passes.
// With at most 19 significant digits and a power of ten up to 10^27 both are
// exact, so one multiplication or division rounds exactly as the C library
// would, and such a number is always in range; anything else is converted
// from its short form, also when only its range is wanted (`value` null).
// A failure names its cause and where.
template <class Unit>
bool ScanNumber(const Unit* s, std::size_t n, std::size_t& pos, long double* value, ReadError& error)
{
    const std::size_t start = pos;
    const bool negative = s[pos] == '-';
    if (s[pos] == '+' || s[pos] == '-')
        ++pos;
    std::uint64_t mantissa = 0;
    int significant = 0;
    std::int64_t exponent = 0;  // neither a million leading zeros nor a written exponent can wrap it
    bool exact = true;
    const auto digits = [&](bool fraction) {
        const std::size_t first = pos;
        for (; pos < n && IsDigit(s[pos]); ++pos) {
            const unsigned d = s[pos] - '0';
            if (mantissa == 0 && d == 0) {
                exponent -= fraction;  // leading zeros count for nothing
            } else if (++significant > 19) {
                exact = false;
            } else {
                mantissa = mantissa * 10 + d;
                exponent -= fraction;
            }
        }
        return pos > first;
    };
    if (!digits(false)) {
        error = {ReadCode::NumberMissDigits, pos};
        return false;
    }
    if (pos < n && s[pos] == '.') {
        ++pos;
        if (!digits(true)) {
            error = {ReadCode::NumberMissDigits, pos};
            return false;
        }
    }
    const std::size_t mantissaEnd = pos;
    std::int64_t written = 0;
    if (pos < n && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < n && (s[pos] == '+' || s[pos] == '-'))
            negativeExponent = s[pos++] == '-';
        const std::size_t exponentStart = pos;
        for (; pos < n && IsDigit(s[pos]); ++pos)
            if (written < kExponentLimit)
                written = written * 10 + (s[pos] - '0');
        if (pos == exponentStart) {
            error = {ReadCode::NumberMissDigits, pos};
            return false;
        }
        if (negativeExponent)
            written = -written;
        exponent += written;
    }

    // Where long double is wider than 80 bits the quotient or product would
    // be rounded twice: only whole numbers take the short way there.
    const std::int64_t maxPower = kNativeExtended ? kMaxExactPower : 0;
    long double converted = 0;
    if (exact && exponent >= -maxPower && exponent <= maxPower) {
        if (!value)
            return true;  // in range; the value is made when asked for
        const long double* powers = PowersOfTen();
        converted = exponent < 0 ? static_cast<long double>(mantissa) / powers[-exponent]
                                 : static_cast<long double>(mantissa) * powers[exponent];
        *value = negative ? -converted : converted;
        return true;
    }
    if (!ConvertLong(s, start, mantissaEnd, written, negative, converted)) {
        error = {ReadCode::NumberTooLarge, start};
        return false;
    }
    if (value)
        *value = converted;
    return true;
}

// The first quotation mark or backslash from `i`, whether or not it starts a
// character, or `n`.
template <class Unit>
std::size_t FindQuoteOrBackslash(const Unit* s, std::size_t n, std::size_t i)
{
#if defined(__SSE2__)
    if constexpr (kBytes<Unit>) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
            if (mask)
                return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    } else {
        const __m128i quote = _mm_set1_epi16(u'"');
        const __m128i backslash = _mm_set1_epi16(u'\\');
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const int mask =
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
            if (mask)
                return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
        }
    }
#endif
    while (i < n && s[i] != '"' && s[i] != '\\')
        ++i;
    return i;
}

// The end of the plain run that starts at `i` (a character's start): the
// first quotation mark or backslash that starts a character, or `n`. A
// quotation mark is never the second byte of a character; a backslash can be,
// and is then stepped over with the character it ends.
template <class Unit>
std::size_t PlainRun(const Unit* s, std::size_t n, std::size_t i)
{
    for (;;) {
        const std::size_t found = FindQuoteOrBackslash(s, n, i);
        if constexpr (!kBytes<Unit>) {
            return found;
        } else {
            if (found == n || s[found] == '"')
                return found;
            std::size_t k = i;
            while (k < found)
                k += CharLength(s, n, k);
            if (k == found)
                return found;
            i = k;  // the backslash ended a two-byte character
        }
    }
}

// The text whose opening quotation mark is at `open`: checked, and decoded
// into `out` when it is given. `pos` ends past the closing quotation mark.
template <class Unit>
bool ScanText(const Unit* s, std::size_t n, std::size_t open, std::size_t& pos, bool& escaped, std::u16string* out,
              ReadError& error)
{
    pos = open + 1;
    escaped = false;
    const auto append = [&](std::size_t from, std::size_t to) {
        if (!out || from == to)
            return;
        if constexpr (kBytes<Unit>)
            *out += codepage::Widen(std::string_view(reinterpret_cast<const char*>(s + from), to - from));
        else
            out->append(s + from, to - from);
    };
    for (;;) {
        const std::size_t run = PlainRun(s, n, pos);
        append(pos, run);
        pos = run;
        if (pos >= n) {
            error = {ReadCode::TextUnterminated, open};
            return false;
        }
        if (s[pos] == '"') {
            ++pos;
            return true;
        }
        escaped = true;
        const std::size_t escape = pos++;
        if (pos >= n) {
            error = {ReadCode::TextUnterminated, open};
            return false;
        }
        const Unit e = s[pos];
        char16_t c = 0;
        switch (e) {
        case '"': c = u'"'; break;
        case '\'': c = u'\''; break;
        case '/': c = u'/'; break;
        case '\\': c = u'\\'; break;
        case 'b': c = u'\b'; break;
        case 'f': c = u'\f'; break;
        case 'n': c = u'\n'; break;
        case 'r': c = u'\r'; break;
        case 't': c = u'\t'; break;
        case 'u': {
            // Up to four hex digits; fewer are used when the closing quote comes first.
            ++pos;
            unsigned value = 0;
            int count = 0;
            for (; count < 4; ++count, ++pos) {
                if (pos >= n) {
                    error = {ReadCode::TextUnterminated, open};
                    return false;
                }
                if (s[pos] == '"')
                    break;
                const int digit = HexValue(s[pos]);
                if (digit < 0) {
                    error = {ReadCode::EscapeInvalid, escape};
                    return false;
                }
                value = value * 16 + static_cast<unsigned>(digit);
            }
            if (count == 0) {
                error = {ReadCode::EscapeInvalid, escape};
                return false;
            }
            if (out)
                *out += static_cast<char16_t>(value);
            continue;
        }
        default:
            // An unknown escape drops both characters, a two-byte one whole.
            pos += CharLength(s, n, pos);
            continue;
        }
        ++pos;
        if (out)
            *out += c;
    }
}

// One cursor over the text, writing nodes in document order. Every method
// returns false when the text is unreadable, with `error` set.
template <class Unit>
struct Parser {
    const Unit* s;
    std::size_t n;
    AnswerDocument& document;
    std::size_t pos = 0;
    int depth = 0;
    ReadError error;

    bool Fail(ReadCode code, std::size_t at)
    {
        error = {code, at};
        return false;
    }

    // Every code unit up to U+0020 counts as space, control characters
    // included; no byte from 0x80 up is one (they widen to characters above it).
    void SkipSpace()
    {
        while (pos < n && s[pos] <= ' ')
            ++pos;
    }

    bool TryWord(const char* word, std::size_t length)
    {
        if (n - pos < length)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            if (s[pos + i] != static_cast<Unit>(word[i]))
                return false;
        pos += length;
        return true;
    }

    std::uint32_t Where() const { return static_cast<std::uint32_t>(pos); }

    bool ParseValue()
    {
        SkipSpace();
        if (pos >= n)
            return Fail(ReadCode::NoValue, pos);
        const Unit c = s[pos];
        // The words come first; only their first letters can start them.
        if (c == 't' && TryWord("true", 4)) {
            document.Append(NodeKind::Boolean, 1);
            return true;
        }
        if (c == 'f' && TryWord("false", 5)) {
            document.Append(NodeKind::Boolean, 0);
            return true;
        }
        if (c == 'n' && TryWord("null", 4)) {
            document.Append(NodeKind::Null, 0);
            return true;
        }
        if (c == '+' || c == '-' || IsDigit(c)) {
            document.Append(NodeKind::Number, Where());
            return ScanNumber(s, n, pos, nullptr, error);
        }
        if (c == '"')
            return ParseText(NodeKind::Text);
        if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return Fail(ReadCode::TooDeep, pos);
            const bool ok = c == '[' ? ParseList() : ParseObject();
            --depth;
            return ok;
        }
        return Fail(ReadCode::NoValue, pos);
    }

    bool ParseText(NodeKind kind)
    {
        Node& node = document.Append(kind, Where());
        bool escaped = false;
        if (!ScanText(s, n, pos, pos, escaped, nullptr, error))
            return false;
        node.escaped = escaped;
        return true;
    }

    // Commas between elements are optional; one may stand before the closing
    // bracket, but none before the first element and never two in a row.
    template <class ParseElement>
    bool ParseSequence(NodeKind kind, char close, ReadCode unterminated, ParseElement element)
    {
        const std::size_t open = pos++;
        const std::uint32_t index = document.Size();
        document.Append(kind, 0);
        bool first = true;
        bool afterComma = false;
        for (;;) {
            SkipSpace();
            if (pos >= n)
                return Fail(unterminated, open);
            if (s[pos] == static_cast<Unit>(close)) {
                ++pos;
                break;
            }
            if (s[pos] == ',') {
                if (first || afterComma)
                    return Fail(ReadCode::CommaMisplaced, pos);
                afterComma = true;
                ++pos;
                continue;
            }
            if (!element())
                return false;
            first = false;
            afterComma = false;
        }
        document.At(index).where = document.Size();
        return true;
    }

    bool ParseList()
    {
        return ParseSequence(NodeKind::List, ']', ReadCode::ListUnterminated, [&] { return ParseValue(); });
    }

    bool ParseObject()
    {
        return ParseSequence(NodeKind::Object, '}', ReadCode::ObjectUnterminated, [&] {
            if (s[pos] != '"')
                return Fail(ReadCode::NameExpected, pos);  // names are double-quoted texts
            if (!ParseText(NodeKind::Name))
                return false;
            SkipSpace();
            if (pos >= n)
                return Fail(ReadCode::ObjectUnterminated, pos);
            if (s[pos] != ':')
                return Fail(ReadCode::ColonExpected, pos);
            ++pos;
            return ParseValue();
        });
    }
};

template <class Unit>
std::unique_ptr<AnswerDocument> Read(std::unique_ptr<AnswerDocument> document, const Unit* s, std::size_t n,
                                     ReadError& out) noexcept
{
    out = {};
    // Offsets and indexes are 32 bits; answers are capped far below that.
    if (n >= std::numeric_limits<std::uint32_t>::max()) {
        out = {ReadCode::TooLong, 0};
        return nullptr;
    }
    try {
        Parser<Unit> parser{s, n, *document, 0, 0, {}};
        if (parser.ParseValue())
            return document;
        out = parser.error;
        if constexpr (kBytes<Unit>) {
            // Where it failed, counted in the widened text: only now.
            out.offset = codepage::Widen(std::string_view(reinterpret_cast<const char*>(s), out.offset)).size();
        }
        return nullptr;
    } catch (...) {
        out = {ReadCode::OutOfMemory, 0};
        return nullptr;
    }
}

}  // namespace

void AnswerDocument::AddBlock()
{
    blocks_.push_back(std::make_unique_for_overwrite<Node[]>(kMask + 1));
}

std::u16string AnswerDocument::TextOf(std::uint32_t index) const
{
    std::u16string out;
    std::size_t end = 0;
    bool escaped = false;
    ReadError ignored;
    const std::size_t open = At(index).where;
    if (wide_)
        ScanText(units_.data(), units_.size(), open, end, escaped, &out, ignored);
    else
        ScanText(reinterpret_cast<const Byte*>(bytes_.data()), bytes_.size(), open, end, escaped, &out, ignored);
    return out;
}

bool AnswerDocument::NameIs(std::uint32_t index, std::u16string_view name) const
{
    const std::size_t open = At(index).where;
    if (!At(index).escaped) {
        // A plain name: compared where it stands, without decoding it.
        if (wide_)
            return units_.compare(open + 1, name.size(), name) == 0 && open + 1 + name.size() < units_.size() &&
                   units_[open + 1 + name.size()] == u'"';
        const auto* s = reinterpret_cast<const Byte*>(bytes_.data());
        std::size_t i = open + 1;
        for (const char16_t c : name) {
            if (c >= 0x80 || i >= bytes_.size() || s[i] != c)
                return c >= 0x80 && TextOf(index) == name;  // beyond ASCII: decode
            ++i;
        }
        return i < bytes_.size() && s[i] == '"';
    }
    return TextOf(index) == name;
}

long double AnswerDocument::NumberOf(std::uint32_t index) const noexcept
{
    long double value = 0;
    std::size_t pos = At(index).where;
    ReadError ignored;
    if (wide_)
        ScanNumber(units_.data(), units_.size(), pos, &value, ignored);
    else
        ScanNumber(reinterpret_cast<const Byte*>(bytes_.data()), bytes_.size(), pos, &value, ignored);
    return value;
}

namespace {

// The document takes its own text (`Owned`, made from `source`), then the reader walks it.
template <class Owned, class Source>
std::unique_ptr<AnswerDocument> ReadOwned(Source&& source, ReadError* error) noexcept
{
    ReadError ignored;
    ReadError& out = error ? *error : ignored;
    std::unique_ptr<AnswerDocument> document;
    try {
        document = std::make_unique<AnswerDocument>(Owned(std::forward<Source>(source)));
    } catch (...) {
        out = {ReadCode::OutOfMemory, 0};
        return nullptr;
    }
    if constexpr (std::is_same_v<Owned, std::string>) {
        const std::string& kept = document->Bytes();
        return Read(std::move(document), reinterpret_cast<const Byte*>(kept.data()), kept.size(), out);
    } else {
        const std::u16string& kept = document->Units();
        return Read(std::move(document), kept.data(), kept.size(), out);
    }
}

}  // namespace

std::unique_ptr<AnswerDocument> ReadAnswer(std::string bytes, ReadError* error) noexcept
{
    return ReadOwned<std::string>(std::move(bytes), error);
}

std::unique_ptr<AnswerDocument> ReadAnswer(std::u16string_view text, ReadError* error) noexcept
{
    return ReadOwned<std::u16string>(text, error);
}

Kind Value::kind() const noexcept
{
    return static_cast<Kind>(document_->At(index_).kind);
}

long double Value::number() const noexcept
{
    return document_->NumberOf(index_);
}

bool Value::boolean() const noexcept
{
    return document_->At(index_).where != 0;
}

std::u16string Value::text() const
{
    return document_->TextOf(index_);
}

std::vector<Value> Value::items() const
{
    std::vector<Value> out;
    for (std::uint32_t i = index_ + 1; i < document_->End(index_); i = document_->End(i))
        out.push_back(Value(document_, i));
    return out;
}

std::vector<Member> Value::members() const
{
    std::vector<Member> out;
    for (std::uint32_t i = index_ + 1; i < document_->End(index_); i = document_->End(i + 1))
        out.push_back({document_->TextOf(i), Value(document_, i + 1)});
    return out;
}

Value Field(Value value, std::u16string_view name) noexcept
{
    if (!value || value.kind() != Kind::Object)
        return value;
    const AnswerDocument& document = *value.document_;
    const std::uint32_t end = document.End(value.index_);
    try {
        for (std::uint32_t i = value.index_ + 1; i < end; i = document.End(i + 1))
            if (document.NameIs(i, name))
                return Value(&document, i + 1);
    } catch (...) {
        // Out of memory decoding a name: as good as not found.
    }
    return {};
}

}  // namespace answer
