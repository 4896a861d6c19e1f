#include <gtest/gtest.h>

#include "codepage/CodePage.h"

using codepage::Narrow;
using codepage::Widen;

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
        {u"\u0151", "o"},            // a one-character best fit
        {u"x\uFB01y", "x?y"},        // the best fit would be two characters
        {u"\U0001F600", "?"},        // a whole surrogate pair becomes one "?"
        {u"a\xD800" "b", "a?b"},     // lone high surrogate
        {u"a\xDC00", "a?"},          // lone low surrogate at the end
        {u"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Narrow(row.in), row.out);
}

TEST(CodePage, TrailBytesInTheAsciiRangeStayWithTheirLeadByte)
{
    EXPECT_EQ(Widen("a\x81\x40" "b\x81\x7E\x80@"), u"a\u4E02b\u4E8A€@");  // 丂 and 丄
    EXPECT_EQ(Narrow(u"a\u4E02b\u4E8A€@"), "a\x81\x40" "b\x81\x7E\x80@");
}

TEST(CodePage, InvalidBytesWidenToReplacementCharacters)
{
    EXPECT_EQ(Widen("a\xFF" "b"), u"a\uFFFD" "b");
    EXPECT_EQ(Widen("a\xB3"), u"a\uFFFD");  // lead byte cut off at the end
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

TEST(CodePage, Utf8BothWays)
{
    EXPECT_EQ(codepage::ToUtf8(u"A中\U0001F600"), "A\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(codepage::FromUtf8("A\xE4\xB8\xAD\xF0\x9F\x98\x80"), u"A中\U0001F600");
    EXPECT_EQ(codepage::ToUtf8(u"\xD800"), "\xEF\xBF\xBD");
    EXPECT_EQ(codepage::FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
}
