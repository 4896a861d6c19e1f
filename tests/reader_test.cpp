#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "codepage/CodePage.h"
#include "exchange/AnswerReader.h"
#include "exchange/Extended80.h"

using namespace answer;

namespace {

// A canonical form of a document, to compare whole trees in one line.
std::string Dump(Value v)
{
    switch (v.kind()) {
    case Kind::Number: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.21Lg", v.number());
        return buffer;
    }
    case Kind::Text: return "\"" + codepage::ToUtf8(v.text()) + "\"";
    case Kind::Boolean: return v.boolean() ? "true" : "false";
    case Kind::Null: return "null";
    case Kind::List: {
        std::string out = "[";
        for (const Value item : v.items())
            out += (out.size() > 1 ? "," : "") + Dump(item);
        return out + "]";
    }
    case Kind::Object: {
        std::string out = "{";
        for (const Member& m : v.members())
            out += (out.size() > 1 ? "," : "") + ("\"" + codepage::ToUtf8(m.name) + "\":") + Dump(m.value);
        return out + "}";
    }
    }
    return "?";
}

const char* CodeName(ReadCode code)
{
    switch (code) {
    case ReadCode::None: return "None";
    case ReadCode::NoValue: return "NoValue";
    case ReadCode::TooDeep: return "TooDeep";
    case ReadCode::TooLong: return "TooLong";
    case ReadCode::OutOfMemory: return "OutOfMemory";
    case ReadCode::NumberMissDigits: return "NumberMissDigits";
    case ReadCode::NumberTooLarge: return "NumberTooLarge";
    case ReadCode::TextUnterminated: return "TextUnterminated";
    case ReadCode::EscapeInvalid: return "EscapeInvalid";
    case ReadCode::ListUnterminated: return "ListUnterminated";
    case ReadCode::ObjectUnterminated: return "ObjectUnterminated";
    case ReadCode::CommaMisplaced: return "CommaMisplaced";
    case ReadCode::NameExpected: return "NameExpected";
    case ReadCode::ColonExpected: return "ColonExpected";
    }
    return "?";
}

// The document in canonical form, or "!" with why and where it is unreadable.
std::string Outcome(const std::unique_ptr<AnswerDocument>& document, const ReadError& error)
{
    if (document)
        return error.code == ReadCode::None ? Dump(document->Root()) : "error set on success";
    return std::string("!") + CodeName(error.code) + "@" + std::to_string(error.offset);
}

std::string ReadBytes(const std::string& bytes)
{
    ReadError error;
    auto document = ReadAnswer(bytes, &error);
    return Outcome(document, error);
}

std::string Repeat(const std::string& part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// Every row is read twice where the code page can carry it: as UTF-16 text,
// and as the code page's bytes, which must read the same.
std::string Read(std::u16string_view text)
{
    ReadError error;
    auto document = ReadAnswer(text, &error);
    const std::string wide = Outcome(document, error);
    const std::string bytes = codepage::Narrow(text);
    if (codepage::Widen(bytes) == text && ReadBytes(bytes) != wide)
        return "bytes read as " + ReadBytes(bytes) + ", text as " + wide;
    return wide;
}

struct Row {
    std::u16string in;
    std::string out;
};

void Check(std::initializer_list<Row> rows)
{
    for (const Row& row : rows)
        EXPECT_EQ(Read(row.in), row.out) << "input: " << codepage::ToUtf8(row.in.substr(0, 60))
                                         << (row.in.size() > 60 ? "… (" + std::to_string(row.in.size()) + " units)" : "");
}

TEST(Reader, Numbers)
{
    Check({
        {u"0", "0"}, {u"007", "7"}, {u"-0", "-0"}, {u"+5", "5"}, {u"1.5", "1.5"},
        {u"1e3", "1000"}, {u"1E+2", "100"}, {u"25e-1", "2.5"}, {u"-12.50", "-12.5"},
        {u"0abc", "0"}, {u"0x10", "0"}, {u"1.5.3", "1.5"},
        {u"1e400", "1.00000000000000000003e+400"},  // beyond a double, within 80 bits
        {u"1e-5000", "0"},                          // underflow is not an error
        {u"5.", "!NumberMissDigits@2"}, {u"1e", "!NumberMissDigits@2"}, {u"1e+", "!NumberMissDigits@3"},
        {u".5", "!NoValue@0"}, {u"-", "!NumberMissDigits@1"},
        {u"+.5", "!NumberMissDigits@1"}, {u"1.e5", "!NumberMissDigits@2"}, {u"NaN", "!NoValue@0"},
        {u"Infinity", "!NoValue@0"},
        {u"1e4933", "!NumberTooLarge@0"}, {u"[-1e4933]", "!NumberTooLarge@1"},  // out of the 80-bit range
    });
}

// Bytes of the code page read as their widened text does: a trail byte that
// is "\\", "[", "]", "{" or "}" belongs to its character, and invalid bytes read
// as widening reads them, with offsets counted in the widened text.
TEST(Reader, CodePageBytesReadAsTheirWidenedText)
{
    struct ByteRow {
        std::string in;
        std::string out;
    };
    const ByteRow rows[] = {
        {"\"\x81\\\"", "\"" + codepage::ToUtf8(codepage::Widen("\x81\\")) + "\""},  // not an escape
        {"[\"\x81]\"]", "[\"" + codepage::ToUtf8(codepage::Widen("\x81]")) + "\"]"},
        {"{\"\x81}\":1,\"a\":\"\x81{\"}", "{\"" + codepage::ToUtf8(codepage::Widen("\x81}")) + "\":1,\"a\":\"" +
                                             codepage::ToUtf8(codepage::Widen("\x81{")) + "\"}"},
        {"[\"\x81[\",\"x\"]", "[\"" + codepage::ToUtf8(codepage::Widen("\x81[")) + "\",\"x\"]"},
        {"\"\x81\\n\"", "\"" + codepage::ToUtf8(codepage::Widen("\x81\\")) + "n\""},  // the n is a letter
        {"\"ab\x81\"", "\"ab\uFFFD\""},         // a lead byte before the quotation mark
        {"\"ab\x81", "!TextUnterminated@0"},     // and at the end
        {"\"\x81", "!TextUnterminated@0"},
        {"\"\x81\x30\xFF\x80\"", "\"\uFFFD0\uF8F5€\""},
        {"\"a\\\xD6\xD0" "b\"", "\"ab\""},          // an unknown escape drops the whole character
        {"\"a\\\x81\"", "\"a\""},                 // and one invalid byte
        {"\"\xD6\xD0\\u4e2d\"", "\"中中\""},
        {"\"\\u\xD6\xD0\"", "!EscapeInvalid@1"},
        {"[\x81]", "!NoValue@1"},                 // outside a text a character is just no value
        {"[\"\xD6\xD0\",,]", "!CommaMisplaced@5"},  // offsets count widened code units
        {"[\"\xD6\xD0\xD6\xD0\" \xD6\xD0]", "!NoValue@6"},
        {"{\"\xD6\xD0\" 1}", "!ColonExpected@5"},
        {"\xD6\xD0", "!NoValue@0"},
        // Runs long enough for the vector search: the trail backslash is found
        // mid-run, then stepped over, and the real escape after it still counts.
        {"\"" + Repeat("\xD6\xD0", 10) + "\x81\\" + Repeat("\xD6\xD0", 10) + "\\n\"",
         "\"" + Repeat("中", 10) + codepage::ToUtf8(codepage::Widen("\x81\\")) + Repeat("中", 10) + "\n\""},
        {"\"" + Repeat("a", 17) + "\xD6\\" + Repeat("b", 17) + "\"",
         "\"" + Repeat("a", 17) + codepage::ToUtf8(codepage::Widen("\xD6\\")) + Repeat("b", 17) + "\""},
    };
    for (const ByteRow& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(ReadBytes(row.in), row.out);
        ReadError error;
        EXPECT_EQ(ReadBytes(row.in), Outcome(ReadAnswer(codepage::Widen(row.in), &error), error));
    }
    // Names are found by their widened text.
    auto document = ReadAnswer(std::string("{\"\xD6\xD0\":1,\"EC\":2,\"E\\u0043\":3,\"\x81\\\":4}"));
    ASSERT_TRUE(document);
    EXPECT_EQ(Field(document->Root(), u"中").number(), 1);
    EXPECT_EQ(Field(document->Root(), u"EC").number(), 2);
    EXPECT_EQ(Field(document->Root(), codepage::Widen("\x81\\")).number(), 4);
    EXPECT_FALSE(Field(document->Root(), u"E"));
    document = ReadAnswer(std::string("{\"E\\u0043\":3}"));
    ASSERT_TRUE(document);
    EXPECT_EQ(Field(document->Root(), u"EC").number(), 3);  // an escaped name
}

// Digit runs too long to write in a row: a number reads as its short form does.
TEST(Reader, ANumberReadsAsItsShortFormWhateverItsLength)
{
    const std::u16string zeros(1'000'004, u'0');
    const std::u16string ones(1'000'000, u'0');
    Check({
        {u"0." + zeros + u"1e10000050", "!NumberTooLarge@0"},   // 1e9000045
        {u"0." + zeros + u"1e1000010", "100000"},               // 1e5
        {u"0." + zeros + u"1e-10", "0"},                        // far below: underflow
        {u"1" + ones + u"e-1000000", "1"},
        {u"1" + ones + u"e-999990", "10000000000"},
        {u"1" + ones, "!NumberTooLarge@0"},
        {u"1e99999999999999999999", "!NumberTooLarge@0"},
        {u"1e-99999999999999999999", "0"},
        {u"-0." + zeros + u"5e1000005", "-5"},
    });
}

// The C library's conversion, to 80 bits: on x86-64 that is strtold itself;
// where long double is wider its result is rounded to a 64-bit significand
// (a tie after its own rounding is too rare to meet here).
long double Reference(const std::string& number)
{
    const long double wide = std::strtold(number.c_str(), nullptr);
    if constexpr (kNativeExtended)
        return wide;
    if (wide == 0)
        return wide;
    const int quantum = std::max(ilogbl(wide), -16382) - 63;
    return ldexpl(nearbyintl(ldexpl(wide, -quantum)), quantum);
}

TEST(Reader, NumbersConvertExactlyAsTheCLibraryDoes)
{
    std::mt19937_64 random(12345);
    auto digits = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += static_cast<char>('0' + random() % 10);
        return out;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string number = (random() % 3 == 0 ? "-" : "") + digits(1 + random() % 22);
        if (random() % 2)
            number += "." + digits(1 + random() % 22);
        if (random() % 2)
            number += (random() % 2 ? "e-" : "E+") + std::to_string(random() % 40);
        auto document = ReadAnswer(std::u16string(number.begin(), number.end()));
        ASSERT_NE(document, nullptr) << number;
        ASSERT_EQ(document->Root().number(), Reference(number)) << number;
    }
}

TEST(Reader, Words)
{
    Check({
        {u"true", "true"}, {u"false", "false"}, {u"null", "null"}, {u"truex", "true"},
        {u"[nullnull]", "[null,null]"}, {u"True", "!NoValue@0"}, {u"NULL", "!NoValue@0"}, {u"[nul]", "!NoValue@1"},
    });
}

TEST(Reader, Texts)
{
    Check({
        {uR"("a\"b")", R"("a"b")"},
        {uR"("\'\/\\")", R"("'/\")"},
        {u"\"\\b\\f\\n\\r\\t\"", "\"\b\f\n\r\t\""},
        {uR"("a\xb\qc")", R"("abc")"},                       // unknown escapes vanish
        {uR"("\u4e2d")", "\"中\""}, {uR"("\u4E2D文")", "\"中文\""},
        {uR"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},        // two escapes, one pair
        {uR"("\u41")", R"("A")"}, {uR"("\u4e2")", "\"\xD3\xA2\""},  // short at the closing quote
        {uR"("\u")", "!EscapeInvalid@1"}, {uR"(["a\u12G4"])", "!EscapeInvalid@3"}, {uR"("\u12)", "!TextUnterminated@0"},
        {u"\"a\tb\x01\"", "\"a\tb\x01\""},                   // control characters as they are
        {uR"( "abc)", "!TextUnterminated@1"}, {u"\"\\", "!TextUnterminated@0"}, {u"'a'", "!NoValue@0"}, {u"\"\"", "\"\""},
    });
}

TEST(Reader, ListsAndObjects)
{
    Check({
        {u"[1 2]", "[1,2]"}, {u"[1,2,]", "[1,2]"}, {u"[]", "[]"}, {u"[[],{}]", "[[],{}]"},
        {u"[,1]", "!CommaMisplaced@1"}, {u"[1,,2]", "!CommaMisplaced@3"}, {u"[1,,]", "!CommaMisplaced@3"},
        {u"[,]", "!CommaMisplaced@1"}, {u"[1", "!ListUnterminated@0"}, {u"[[1,,2]]", "!CommaMisplaced@4"},
        {uR"({"a":1 "b":2,})", R"({"a":1,"b":2})"}, {u"{}", "{}"},
        {uR"( { "a" : [ true ] } )", R"({"a":[true]})"},
        {uR"({"a\u0042":1})", R"({"aB":1})"},
        {u"{'EC':0}", "!NameExpected@1"}, {u"{EC:0}", "!NameExpected@1"}, {uR"({"a" 1})", "!ColonExpected@5"},
        {uR"({"a":})", "!NoValue@5"}, {uR"({"a")", "!ObjectUnterminated@4"},
        {uR"({,"a":1})", "!CommaMisplaced@1"}, {uR"({"a":1,,})", "!CommaMisplaced@7"}, {uR"({"a":1)", "!ObjectUnterminated@0"},
        {u"{", "!ObjectUnterminated@0"}, {uR"({"a":1))", "!NameExpected@6"},
    });
}

TEST(Reader, SpaceAndWhatFollowsTheValue)
{
    Check({
        {u"", "!NoValue@0"}, {u"   ", "!NoValue@3"}, {u"\x01\x1f\t\r\n 1", "1"}, {u" {\"EC\":0} xyz", "{\"EC\":0}"},
        {u"1 2", "1"}, {u"ok", "!NoValue@0"},
        {u"\u00A01", "!NoValue@0"}, {u"\u30001", "!NoValue@0"},  // only U+0000..U+0020 is space
        {u"\uFEFF{}", "!NoValue@0"},                 // a byte-order mark is not skipped
        {std::u16string(u"\0 1", 3), "1"},
    });
}

TEST(Reader, NestingDepthIsLimitedWithoutExhaustingTheStack)
{
    auto nested = [](int depth) {
        return std::u16string(static_cast<std::size_t>(depth), u'[') + std::u16string(static_cast<std::size_t>(depth), u']');
    };
    EXPECT_NE(ReadAnswer(nested(512)), nullptr);
    EXPECT_NE(ReadAnswer(nested(kMaxDepth)), nullptr);
    EXPECT_EQ(Read(nested(kMaxDepth + 1)), "!TooDeep@1024");
    EXPECT_EQ(Read(std::u16string(1 << 20, u'[')), "!TooDeep@1024");
    EXPECT_EQ(Read(std::u16string(1 << 20, u'{')), "!NameExpected@1");
}

TEST(Reader, AMillionValuesInOneDocument)
{
    std::u16string text = u"[";
    for (int i = 0; i < 1'000'000; ++i)
        text += u"[],";
    text += u"{\"a\":[1,{\"b\":\"c\"}],\"d\":2}]";
    auto document = ReadAnswer(text);
    ASSERT_NE(document, nullptr);
    const std::vector<Value> items = document->Root().items();
    ASSERT_EQ(items.size(), 1'000'001u);
    EXPECT_EQ(Dump(items.back()), R"({"a":[1,{"b":"c"}],"d":2})");
    EXPECT_EQ(Field(items.back(), u"d").number(), 2);
}

TEST(Field, FindsTheFirstMemberWithExactlyThatName)
{
    auto document = ReadAnswer(uR"({"EC":0,"EC":5,"ec":7," EC":8,"n":{"EC":9}})");
    ASSERT_NE(document, nullptr);
    const Value ec = Field(document->Root(), u"EC");
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec.number(), 0);
    EXPECT_EQ(ec, document->Root().members()[0].value);
    EXPECT_FALSE(Field(document->Root(), u"Ec"));
    EXPECT_FALSE(Field(document->Root(), u"EM"));
    EXPECT_EQ(Field(Field(document->Root(), u"n"), u"EC").number(), 9);  // members after a nested object

    auto lower = ReadAnswer(uR"({"ec":0})");
    EXPECT_FALSE(Field(lower->Root(), u"EC"));
}

TEST(Field, OnAnythingButAnObjectGivesTheValueItself)
{
    for (std::u16string_view text : {u"0", u"\"0\"", u"false", u"null", u"[1]"}) {
        auto document = ReadAnswer(text);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(Field(document->Root(), u"EC"), document->Root());
    }
    EXPECT_FALSE(Field(Value(), u"EC"));
}

}  // namespace
