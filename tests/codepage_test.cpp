#include <gtest/gtest.h>

#include "codepage/CodePage.h"
#include "support/Reference936.h"

using codepage::Narrow;
using codepage::Widen;
using codepage::FirstUnsendable;

TEST(CodePage, ChineseAndTheEuroSignRoundTripByteForByte)
{
    const std::string bytes = "\xB3\xA1\xCB\xF9\xD7\xA2\xB2\xE1 \x80 ok";  // 场所注册 € ok
    EXPECT_EQ(Widen(bytes), u"场所注册 € ok");
    EXPECT_EQ(Narrow(u"场所注册 € ok"), bytes);
}

TEST(CodePage, NarrowingNeverFails)
{
    struct Row { std::u16string in; std::string out; };
    const Row rows[] = {
        {u"\u00B5", "\xA6\xCC"},     // Windows best fits: micro sign -> Greek mu,
        {u"\u00C0", "\xA8\xA4"},     // A grave -> a grave,
        {u"\uF900", "\xD8\x4D"},     // a compatibility ideograph -> the unified one
        {u"x\uFB01y", "x?y"},        // no best fit
        {u"\U0001F600", "?"},        // a whole surrogate pair becomes one "?"
        {u"a\xD800" "b", "a?b"},     // lone high surrogate
        {u"a\xDC00", "a?"},          // lone low surrogate at the end
        {u"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Narrow(row.in), row.out);
}

TEST(CodePage, TheFirstCharacterThatWouldBecomeTheDefaultOne)
{
    struct Row { std::u16string in; std::u16string first; };
    const Row rows[] = {
        {u"𠮷野家", u"𠮷"},   // outside the basic plane: the whole pair
        {u"野家•一号店•", u"•"},  // no fit
        {u"µÀ豈", u""},        // best fits go through
        {u"场所 A-1 ?€", u""},               // clean, and "?" itself
        {u"a\xD800" "b", u"\xD800"},   // lone surrogate
        {u"", u""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FirstUnsendable(row.in), row.first);
}

TEST(CodePage, TrailBytesInTheAsciiRangeStayWithTheirLeadByte)
{
    EXPECT_EQ(Widen("a\x81\x40" "b\x81\x7E\x80@"), u"a\u4E02b\u4E8A€@");  // 丂 and 丄
    EXPECT_EQ(Narrow(u"a\u4E02b\u4E8A€@"), "a\x81\x40" "b\x81\x7E\x80@");
}

TEST(CodePage, InvalidBytesWidenToReplacementCharacters)
{
    EXPECT_EQ(Widen("a\xB3"), u"a\uFFFD");                     // lead byte cut off at the end
    EXPECT_EQ(Widen("\x81\x7F" "b"), u"\uFFFD\x7F" "b");      // 0x7F is never a trail
    EXPECT_EQ(Widen("\x81\x30\x81\x30"), u"\uFFFD" "0\uFFFD" "0");  // GB18030's four bytes are not 936
    EXPECT_EQ(Widen("\xFF\x80"), u"\uF8F5€");                  // Windows maps both single bytes
}

// The table is exactly Windows code page 936, as another implementation
// holds it (ICU's on Linux, Windows' own on Windows): every sequence decodes
// as that one decodes it and narrows back to itself.
TEST(CodePage, EverySequenceMatchesWindows936AndRoundTrips)
{
    std::vector<std::string> sequences;
    for (int b = 0x80; b <= 0xFF; ++b)
        if (b == 0x80 || b == 0xFF)
            sequences.emplace_back(1, static_cast<char>(b));
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F)
                sequences.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    EXPECT_EQ(sequences.size(), 23940u + 2);
    std::vector<std::string> mismatches;
    for (const std::string& bytes : sequences) {
        char16_t expected = 0;
        const bool decoded = ReferenceDecode936(bytes, expected);
        const std::u16string wide = Widen(bytes);
        if (!decoded || wide != std::u16string(1, expected) || Narrow(wide) != bytes)
            mismatches.push_back(bytes);
    }
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " sequences differ, the first "
                                    << (mismatches.empty() ? 0 : static_cast<unsigned char>(mismatches[0][0]));
}

TEST(CodePage, LongTextsConvertWhole)
{
    std::u16string text;
    for (int i = 0; i < 10000; ++i)
        text += u"中文\u0151";
    const std::string narrow = Narrow(text);
    EXPECT_EQ(narrow.size(), 10000u * 5);
    EXPECT_EQ(Widen(narrow).size(), text.size());
}

TEST(CodePage, AsciiRunsOfAnyLengthAroundOtherBytes)
{
    for (std::size_t run = 0; run <= 40; ++run) {
        const std::string ascii(run, 'a');
        const std::string bytes = ascii + "\xD6\xD0" + ascii + "\x80" + ascii + "\x81";  // a lead byte at the end
        EXPECT_EQ(Widen(bytes), codepage::FromUtf8(ascii + "中" + ascii + "€" + ascii) + u"\uFFFD") << run;
    }
}

TEST(CodePage, Utf8BothWays)
{
    EXPECT_EQ(codepage::ToUtf8(u"A中\U0001F600"), "A\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(codepage::FromUtf8("A\xE4\xB8\xAD\xF0\x9F\x98\x80"), u"A中\U0001F600");
    EXPECT_EQ(codepage::ToUtf8(u"\xD800"), "\xEF\xBF\xBD");
    EXPECT_EQ(codepage::FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
}
