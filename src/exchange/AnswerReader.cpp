#include "exchange/AnswerReader.h"

#include "exchange/Extended80.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <locale.h>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace answer {
namespace {

using Node = AnswerDocument::Node;
using NodeKind = AnswerDocument::NodeKind;


bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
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

// One cursor over the text, writing nodes in document order. Every method
// returns false when the text is unreadable, with `error` set.
struct Parser {
    std::u16string_view s;
    AnswerDocument& document;
    std::size_t pos = 0;
    int depth = 0;
    ReadError error;

    bool Fail(ReadCode code, std::size_t at)
    {
        error = {code, at};
        return false;
    }

    bool AtEnd() const { return pos >= s.size(); }
    char16_t Peek() const { return s[pos]; }

    // Every code unit up to U+0020 counts as space, control characters included.
    void SkipSpace()
    {
        while (pos < s.size() && s[pos] <= u' ')
            ++pos;
    }

    bool TryWord(std::u16string_view word)
    {
        if (s.substr(pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    Node& Add(NodeKind kind)
    {
        Node& node = document.Append();
        node.kind = kind;
        return node;
    }

    bool ParseValue()
    {
        SkipSpace();
        if (AtEnd())
            return Fail(ReadCode::NoValue, pos);
        const char16_t c = Peek();
        // The words come first; only their first letters can start them.
        if (c == u't' && TryWord(u"true")) {
            Add(NodeKind::Boolean).container.end = 1;
            return true;
        }
        if (c == u'f' && TryWord(u"false")) {
            Add(NodeKind::Boolean).container.end = 0;
            return true;
        }
        if (c == u'n' && TryWord(u"null")) {
            Add(NodeKind::Null);
            return true;
        }
        if (c == u'+' || c == u'-' || IsDigit(c))
            return ParseNumber();
        if (c == u'"')
            return ParseText(NodeKind::Text);
        if (c == u'[' || c == u'{') {
            if (++depth > kMaxDepth)
                return Fail(ReadCode::TooDeep, pos);
            const bool ok = c == u'[' ? ParseList() : ParseObject();
            --depth;
            return ok;
        }
        return Fail(ReadCode::NoValue, pos);
    }

    // [+-] digits [. digits] [(e|E) [+-] digits], scanned and converted in
    // one pass. With at most 19 significant digits and a power of ten up to
    // 10^27 both are exact, so one multiplication or division rounds exactly
    // as strtold would; anything longer is converted from its short form.
    bool ParseNumber()
    {
        const std::size_t start = pos;
        const bool negative = Peek() == u'-';
        if (Peek() == u'+' || Peek() == u'-')
            ++pos;
        std::uint64_t mantissa = 0;
        int significant = 0;
        // Wide enough that neither a million leading zeros nor a written
        // exponent can wrap it; the written part saturates far beyond range.
        std::int64_t exponent = 0;
        bool exact = true;
        auto digit = [&](bool fraction) {
            const unsigned d = s[pos] - u'0';
            if (mantissa == 0 && d == 0) {
                exponent -= fraction;  // leading zeros count for nothing
            } else if (++significant > 19) {
                exact = false;
            } else {
                mantissa = mantissa * 10 + d;
                exponent -= fraction;
            }
            ++pos;
        };
        const std::size_t integerStart = pos;
        while (!AtEnd() && IsDigit(Peek()))
            digit(false);
        if (pos == integerStart)
            return Fail(ReadCode::NumberMissDigits, pos);
        if (!AtEnd() && Peek() == u'.') {
            ++pos;
            const std::size_t fractionStart = pos;
            while (!AtEnd() && IsDigit(Peek()))
                digit(true);
            if (pos == fractionStart)
                return Fail(ReadCode::NumberMissDigits, pos);
        }
        const std::size_t mantissaEnd = pos;
        std::int64_t written = 0;
        if (!AtEnd() && (Peek() == u'e' || Peek() == u'E')) {
            ++pos;
            bool negativeExponent = false;
            if (!AtEnd() && (Peek() == u'+' || Peek() == u'-'))
                negativeExponent = s[pos++] == u'-';
            const std::size_t exponentStart = pos;
            while (!AtEnd() && IsDigit(Peek())) {
                if (written < kExponentLimit)
                    written = written * 10 + (s[pos] - u'0');
                ++pos;
            }
            if (pos == exponentStart)
                return Fail(ReadCode::NumberMissDigits, pos);
            if (negativeExponent)
                written = -written;
            exponent += written;
        }

        long double value;
        // Where long double is wider than 80 bits the quotient or product
        // would be rounded twice: only whole numbers take the short way there.
        const std::int64_t maxPower = kNativeExtended ? kMaxExactPower : 0;
        if (exact && exponent >= -maxPower && exponent <= maxPower) {
            const long double* powers = PowersOfTen();
            value = exponent < 0 ? static_cast<long double>(mantissa) / powers[-exponent]
                                 : static_cast<long double>(mantissa) * powers[exponent];
            if (negative)
                value = -value;
        } else if (!ConvertLong(start, mantissaEnd, written, negative, value)) {
            return Fail(ReadCode::NumberTooLarge, start);
        }
        StoreExtended(value, Add(NodeKind::Number).number);
        return true;
    }

    // A number too long for the exact path, converted from its short form:
    // its significant digits and one exponent that already counts the zeros
    // before and after them. So it reads the same whatever its digit count,
    // and a value beyond the 80-bit range is unreadable however it is written.
    bool ConvertLong(std::size_t start, std::size_t mantissaEnd, std::int64_t written, bool negative,
                     long double& value) const
    {
        std::string digits;
        std::int64_t exponent = written;
        bool fraction = false;
        for (std::size_t i = start; i < mantissaEnd; ++i) {
            const char16_t c = s[i];
            if (c == u'.') {
                fraction = true;
            } else if (IsDigit(c) && (c != u'0' || !digits.empty())) {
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

    // The length of the plain run from `pos`: up to a quotation mark or a backslash.
    std::size_t PlainRun() const
    {
        std::size_t i = pos;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi16(u'"');
        const __m128i backslash = _mm_set1_epi16(u'\\');
        while (i + 8 <= s.size()) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
            const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
            if (mask)
                return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2 - pos;
            i += 8;
        }
#endif
        while (i < s.size() && s[i] != u'"' && s[i] != u'\\')
            ++i;
        return i - pos;
    }

    // A text node: a short text inside the node, a longer one in the arena.
    // `pending` says the text is the one being built there; otherwise it is
    // copied in.
    void AddText(NodeKind kind, std::u16string_view text, bool pending)
    {
        Node& node = Add(kind);
        if (text.size() <= AnswerDocument::kInlineText) {
            std::copy(text.begin(), text.end(), node.inlineText);
            node.inlineLength = static_cast<std::uint8_t>(text.size() + 1);
            if (pending)
                document.FinishText(false);
            return;
        }
        if (!pending) {
            document.BeginText();
            document.AppendText(text.data(), text.size());
        }
        const std::u16string_view kept = document.PendingText();
        node.text.data = kept.data();
        node.text.length = static_cast<std::uint32_t>(kept.size());
        document.FinishText(true);
    }

    // At the opening quotation mark.
    bool ParseText(NodeKind kind)
    {
        AnswerDocument& arena = document;
        const std::size_t open = pos++;
        // Most texts have no escape: the whole text is one plain run.
        const std::size_t plain = PlainRun();
        if (pos + plain < s.size() && s[pos + plain] == u'"') {
            AddText(kind, s.substr(pos, plain), false);
            pos += plain + 1;
            return true;
        }
        arena.BeginText();
        for (;;) {
            const std::size_t run = PlainRun();
            arena.AppendText(s.data() + pos, run);
            pos += run;
            if (AtEnd())
                return Fail(ReadCode::TextUnterminated, open);
            if (Peek() == u'"') {
                ++pos;
                break;
            }
            ++pos;  // backslash
            if (AtEnd())
                return Fail(ReadCode::TextUnterminated, open);
            const char16_t e = s[pos++];
            switch (e) {
            case u'"': arena.AppendText(u'"'); break;
            case u'\'': arena.AppendText(u'\''); break;
            case u'/': arena.AppendText(u'/'); break;
            case u'\\': arena.AppendText(u'\\'); break;
            case u'b': arena.AppendText(u'\b'); break;
            case u'f': arena.AppendText(u'\f'); break;
            case u'n': arena.AppendText(u'\n'); break;
            case u'r': arena.AppendText(u'\r'); break;
            case u't': arena.AppendText(u'\t'); break;
            case u'u':
                if (!ParseUnicodeEscape(open))
                    return false;
                break;
            default:
                break;  // unknown escape: both characters are dropped
            }
        }
        AddText(kind, arena.PendingText(), true);
        return true;
    }

    // Up to four hex digits; fewer are used when the closing quote comes first.
    bool ParseUnicodeEscape(std::size_t open)
    {
        const std::size_t escape = pos - 2;
        unsigned value = 0;
        int count = 0;
        while (count < 4) {
            if (AtEnd())
                return Fail(ReadCode::TextUnterminated, open);
            if (Peek() == u'"')
                break;
            const int digit = HexValue(Peek());
            if (digit < 0)
                return Fail(ReadCode::EscapeInvalid, escape);
            value = value * 16 + static_cast<unsigned>(digit);
            ++pos;
            ++count;
        }
        if (count == 0)
            return Fail(ReadCode::EscapeInvalid, escape);
        document.AppendText(static_cast<char16_t>(value));
        return true;
    }

    // Commas between elements are optional; one may stand before the closing
    // bracket, but none before the first element and never two in a row.
    template <class ParseElement>
    bool ParseSequence(NodeKind kind, char16_t close, ReadCode unterminated, ParseElement element)
    {
        const std::size_t open = pos++;
        const std::uint32_t index = document.Size();
        Add(kind);
        std::uint32_t count = 0;
        bool afterComma = false;
        for (;;) {
            SkipSpace();
            if (AtEnd())
                return Fail(unterminated, open);
            if (Peek() == close) {
                ++pos;
                break;
            }
            if (Peek() == u',') {
                if (count == 0 || afterComma)
                    return Fail(ReadCode::CommaMisplaced, pos);
                afterComma = true;
                ++pos;
                continue;
            }
            if (!element())
                return false;
            ++count;
            afterComma = false;
        }
        Node& node = document.At(index);
        node.container.end = document.Size();
        node.container.count = count;
        return true;
    }

    bool ParseList()
    {
        return ParseSequence(NodeKind::List, u']', ReadCode::ListUnterminated, [&] { return ParseValue(); });
    }

    bool ParseObject()
    {
        return ParseSequence(NodeKind::Object, u'}', ReadCode::ObjectUnterminated, [&] {
            if (Peek() != u'"')
                return Fail(ReadCode::NameExpected, pos);  // names are double-quoted texts
            if (!ParseText(NodeKind::Name))
                return false;
            SkipSpace();
            if (AtEnd())
                return Fail(ReadCode::ObjectUnterminated, pos);
            if (Peek() != u':')
                return Fail(ReadCode::ColonExpected, pos);
            ++pos;
            return ParseValue();
        });
    }
};

}  // namespace

AnswerDocument::Node& AnswerDocument::Append()
{
    if ((size_ & kMask) == 0)
        blocks_.push_back(std::make_unique_for_overwrite<Node[]>(kMask + 1));
    Node& node = blocks_[size_ >> kShift][size_ & kMask];
    ++size_;
    node = Node{};
    return node;
}

void AnswerDocument::MoveText(std::size_t more)
{
    // The old block keeps the texts finished before this one.
    const std::size_t needed = textLength_ + more;
    const std::size_t size = needed > kTextBlock / 2 ? needed * 2 : kTextBlock;
    auto block = std::make_unique_for_overwrite<char16_t[]>(size);
    if (textLength_)
        std::memcpy(block.get(), textStart_, textLength_ * sizeof(char16_t));
    textStart_ = block.get();
    textEnd_ = block.get() + size;
    textBlocks_.push_back(std::move(block));
}

void AnswerDocument::FinishText(bool keep) noexcept
{
    if (keep)
        textStart_ += textLength_;
    textLength_ = 0;
}

std::unique_ptr<AnswerDocument> ReadAnswer(std::u16string_view text, ReadError* error) noexcept
{
    ReadError ignored;
    ReadError& out = error ? *error : ignored;
    out = {};
    // Offsets and indexes are 32 bits; answers are capped far below that.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        out = {ReadCode::TooLong, 0};
        return nullptr;
    }
    try {
        auto document = std::make_unique<AnswerDocument>();
        Parser parser{text, *document, 0, 0, {}};
        if (!parser.ParseValue()) {
            out = parser.error;
            return nullptr;
        }
        return document;
    } catch (...) {
        out = {ReadCode::OutOfMemory, 0};
        return nullptr;
    }
}

Kind Value::kind() const noexcept
{
    return static_cast<Kind>(document_->At(index_).kind);
}

long double Value::number() const noexcept
{
    return LoadExtended(document_->At(index_).number);
}

bool Value::boolean() const noexcept
{
    return document_->At(index_).container.end != 0;
}

std::u16string_view Value::text() const noexcept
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
    for (std::uint32_t i = value.index_ + 1; i < end; i = document.End(i + 1))
        if (document.TextOf(i) == name)
            return Value(&document, i + 1);
    return {};
}

}  // namespace answer
