#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "codepage/CodePage.h"
#include "exchange/AnswerReader.h"

using namespace answer;

namespace {

// A canonical form of a document, to compare whole trees in one line.
std::string Dump(const Value& v)
{
    switch (v.kind) {
    case Kind::Number: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.21Lg", v.number);
        return buffer;
    }
    case Kind::Text: return "\"" + codepage::ToUtf8(v.text) + "\"";
    case Kind::Boolean: return v.boolean ? "true" : "false";
    case Kind::Null: return "null";
    case Kind::List: {
        std::string out = "[";
        for (const Value& item : v.items)
            out += (out.size() > 1 ? "," : "") + Dump(item);
        return out + "]";
    }
    case Kind::Object: {
        std::string out = "{";
        for (const Member& m : v.members)
            out += (out.size() > 1 ? "," : "") + ("\"" + codepage::ToUtf8(m.name) + "\":") + Dump(m.value);
        return out + "}";
    }
    }
    return "?";
}

std::string Read(std::u16string_view text)
{
    auto document = ReadAnswer(text);
    return document ? Dump(document->root) : "NONE";
}

struct Row {
    std::u16string in;
    std::string out;
};

void Check(std::initializer_list<Row> rows)
{
    for (const Row& row : rows)
        EXPECT_EQ(Read(row.in), row.out) << "input: " << codepage::ToUtf8(row.in);
}

TEST(Reader, Numbers)
{
    Check({
        {u"0", "0"}, {u"007", "7"}, {u"-0", "-0"}, {u"+5", "5"}, {u"1.5", "1.5"},
        {u"1e3", "1000"}, {u"1E+2", "100"}, {u"25e-1", "2.5"}, {u"-12.50", "-12.5"},
        {u"0abc", "0"}, {u"0x10", "0"}, {u"1.5.3", "1.5"},
        {u"1e400", "1.00000000000000000003e+400"},  // beyond a double, within 80 bits
        {u"1e-5000", "0"},                          // underflow is not an error
        {u"5.", "NONE"}, {u"1e", "NONE"}, {u"1e+", "NONE"}, {u".5", "NONE"}, {u"-", "NONE"},
        {u"+.5", "NONE"}, {u"1.e5", "NONE"}, {u"NaN", "NONE"}, {u"Infinity", "NONE"},
        {u"1e4933", "NONE"}, {u"-1e4933", "NONE"},  // out of the 80-bit range
    });
}

TEST(Reader, NumbersConvertExactlyAsStrtoldDoes)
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
        const long double expected = std::strtold(number.c_str(), nullptr);
        ASSERT_EQ(document->root.number, expected) << number;
    }
}

TEST(Reader, Words)
{
    Check({
        {u"true", "true"}, {u"false", "false"}, {u"null", "null"}, {u"truex", "true"},
        {u"[nullnull]", "[null,null]"}, {u"True", "NONE"}, {u"NULL", "NONE"}, {u"nul", "NONE"},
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
        {uR"("\u")", "NONE"}, {uR"("\u12G4")", "NONE"}, {uR"("\u12)", "NONE"},
        {u"\"a\tb\x01\"", "\"a\tb\x01\""},                   // control characters as they are
        {uR"("abc)", "NONE"}, {u"\"\\", "NONE"}, {u"'a'", "NONE"}, {u"\"\"", "\"\""},
    });
}

TEST(Reader, ListsAndObjects)
{
    Check({
        {u"[1 2]", "[1,2]"}, {u"[1,2,]", "[1,2]"}, {u"[]", "[]"}, {u"[[],{}]", "[[],{}]"},
        {u"[,1]", "NONE"}, {u"[1,,2]", "NONE"}, {u"[1,,]", "NONE"}, {u"[,]", "NONE"}, {u"[1", "NONE"},
        {uR"({"a":1 "b":2,})", R"({"a":1,"b":2})"}, {u"{}", "{}"},
        {uR"( { "a" : [ true ] } )", R"({"a":[true]})"},
        {uR"({"a\u0042":1})", R"({"aB":1})"},
        {u"{'EC':0}", "NONE"}, {u"{EC:0}", "NONE"}, {uR"({"a" 1})", "NONE"}, {uR"({"a":})", "NONE"},
        {uR"({,"a":1})", "NONE"}, {uR"({"a":1,,})", "NONE"}, {uR"({"a":1)", "NONE"}, {u"{", "NONE"},
    });
}

TEST(Reader, SpaceAndWhatFollowsTheValue)
{
    Check({
        {u"", "NONE"}, {u"   ", "NONE"}, {u"\x01\x1f\t\r\n 1", "1"}, {u" {\"EC\":0} xyz", "{\"EC\":0}"},
        {u"1 2", "1"}, {u"ok", "NONE"},
        {u"\u00A01", "NONE"}, {u"\u30001", "NONE"},  // only U+0000..U+0020 is space
        {u"\uFEFF{}", "NONE"},                       // a byte-order mark is not skipped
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
    EXPECT_EQ(ReadAnswer(nested(kMaxDepth + 1)), nullptr);
    EXPECT_EQ(ReadAnswer(std::u16string(1 << 20, u'[')), nullptr);
    EXPECT_EQ(ReadAnswer(std::u16string(1 << 20, u'{')), nullptr);
}

TEST(Field, FindsTheFirstMemberWithExactlyThatName)
{
    auto document = ReadAnswer(uR"({"EC":0,"EC":5,"ec":7," EC":8})");
    ASSERT_NE(document, nullptr);
    const Value* ec = Field(&document->root, u"EC");
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->number, 0);
    EXPECT_EQ(Field(&document->root, u"Ec"), nullptr);
    EXPECT_EQ(Field(&document->root, u"EM"), nullptr);

    auto lower = ReadAnswer(uR"({"ec":0})");
    EXPECT_EQ(Field(&lower->root, u"EC"), nullptr);
}

TEST(Field, OnAnythingButAnObjectGivesTheValueItself)
{
    for (std::u16string_view text : {u"0", u"\"0\"", u"false", u"null", u"[1]"}) {
        auto document = ReadAnswer(text);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(Field(&document->root, u"EC"), &document->root);
    }
    EXPECT_EQ(Field(nullptr, u"EC"), nullptr);
}

}  // namespace
