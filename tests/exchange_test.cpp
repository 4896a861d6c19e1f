/*
 * Checks what one exchange sends and how it judges the answer, with a FakeTransport in place of
 * the network. Answer() queues one scripted answer, runs Exchange on a fixed request and returns
 * the outcome: accepted with the raw bytes, refused with a message, unreadable, or no answer; some
 * answers throw instead. The remaining tests cover two helpers without any exchange: how numbers
 * are written for the operator, and which proxy a Windows setting yields for a URL.
 */
#include <gtest/gtest.h>

#include "codepage/CodePage.h"
#include "exchange/AnswerText.h"
#include "exchange/Exchange.h"
#include "exchange/SystemProxy.h"
#include "support/FakeTransport.h"

namespace {

using Kind = ExchangeOutcome::Kind;

// Runs one exchange against a transport of its own, so no answer is left over for the next row. An
// empty optional stands for a request that brought nothing back.
ExchangeOutcome Answer(std::optional<std::string> answer)
{
    FakeTransport transport;
    transport.answers.push_back(std::move(answer));
    return Exchange({u"A1", u"V", u"1", u""}, transport);
}

TEST(Exchange, SendsTheEnvelopeToTheServiceEndpoint)
{
    FakeTransport transport;
    transport.answers.push_back(R"({"EC":0})");
    Exchange({u"A1", u"V", u"1", u""}, transport);
    // Fatal on failure, because the checks below index the first call.
    ASSERT_EQ(transport.calls.size(), 1u);
    EXPECT_EQ(transport.calls[0].url, ServiceEndpoint());
    EXPECT_EQ(transport.calls[0].body, BuildEnvelope({u"A1", u"V", u"1", u""}));
    EXPECT_TRUE(ServiceEndpoint().starts_with("http://"));
    EXPECT_TRUE(ServiceEndpoint().ends_with("/?cmd=65101"));
}

TEST(Exchange, ClassifiesAnswers)
{
    struct Row { std::optional<std::string> answer; Kind kind; std::u16string text; };
    // EC means success as the number 0, the string "0" or false; the strings "00" and " 0" are
    // refusals although they would read as zero. An answer that is a bare value is judged as if it
    // were EC. Of two EC members the first counts, text after the JSON value is ignored, and a
    // missing or surplus comma is tolerated. The rows with a NUL state their length, since a plain
    // literal would end there: 1 + 8 = 9 bytes, and 8 + 1 + 4 = 13.
    const Row rows[] = {
        {R"({"EC":0})", Kind::Accepted, uR"({"EC":0})"},
        {R"({"EC":"0"})", Kind::Accepted, uR"({"EC":"0"})"},
        {R"({"EC":false})", Kind::Accepted, uR"({"EC":false})"},
        {R"({"EC":-0.0})", Kind::Accepted, uR"({"EC":-0.0})"},
        {"0", Kind::Accepted, u"0"},
        {"\"0\"", Kind::Accepted, u"\"0\""},
        {R"({"EC":0,"EC":5})", Kind::Accepted, uR"({"EC":0,"EC":5})"},
        {"{\"EC\":0,\"EM\":\"\xB3\xC9\xB9\xA6\"} trailing", Kind::Accepted, u"{\"EC\":0,\"EM\":\"成功\"} trailing"},
        {R"({"EC":"00","EM":"x"})", Kind::Refused, u"x"},
        {R"({"EC":" 0","EM":"x"})", Kind::Refused, u"x"},
        {R"({"EC":2 "EM":"busy",})", Kind::Refused, u"busy"},
        {"{\"EC\":1,\"EM\":\"\xC3\xA6\xC2\xB5\"}", Kind::Refused, u"忙碌"},
        {R"({"EC":true,"EM":""})", Kind::Refused, u""},
        {R"({"EC":1e-400,"EM":"x"})", Kind::Accepted, uR"({"EC":1e-400,"EM":"x"})"},  // 0 as a double
        {"1", Kind::Refused, u"1"},
        {"true", Kind::Refused, u"True"},
        {"ok", Kind::Unreadable, u""},
        {"\xEF\xBB\xBF{\"EC\":0}", Kind::Unreadable, u""},
        {"", Kind::NoAnswer, u""},
        {std::nullopt, Kind::NoAnswer, u""},
        {std::string("\0{\"EC\":0}", 9), Kind::NoAnswer, u""},   // the answer ends at its first NUL
        {std::string("{\"EC\":0}\0junk", 13), Kind::Accepted, uR"({"EC":0})"},
    };
    for (const Row& row : rows) {
        const ExchangeOutcome outcome = Answer(row.answer);
        EXPECT_EQ(outcome.kind, row.kind) << row.answer.value_or("(nothing)");
        // Accepted: the bytes as received (read as the code page), and no other copy.
        if (row.kind == Kind::Accepted) {
            EXPECT_EQ(codepage::Widen(outcome.bytes), row.text) << *row.answer;
            EXPECT_TRUE(outcome.text.empty());
        } else {
            EXPECT_EQ(outcome.text, row.text) << row.answer.value_or("(nothing)");
        }
    }
}

TEST(Exchange, AnAcceptedAnswerKeepsItsBytesEvenWhereTheyAreNotInTheCodePage)
{
    std::string answer = R"({"EC":0,"ALL":")";
    answer += "\x80\xFF";
    // Every two-byte pair of the code page's range: 126 lead bytes times 190 trail bytes, 23,940
    // pairs. The trails include 0x5C, a backslash in ASCII, so a reader going byte by byte would
    // see escapes inside the string.
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F)
                answer += {static_cast<char>(lead), static_cast<char>(trail)};
    answer += R"(","BAD":"\x81\x30\x81\x30 \x81\xD6\xD0 \xFE"})";
    const ExchangeOutcome outcome = Answer(answer);
    ASSERT_EQ(outcome.kind, Kind::Accepted);
    // Compared with the bytes sent and not with widened text, in which a changed byte could go
    // unnoticed.
    EXPECT_EQ(outcome.bytes, answer);
}

TEST(Exchange, ARefusalShowsReplacementCharactersForInvalidBytes)
{
    // 0x81 0x30 is no pair in this code page: 0x81 becomes U+FFFD and 0x30 is read again as "0",
    // here twice over. In the same way 0xFE before the closing quote becomes U+FFFD alone and
    // leaves the quote to end the string.
    const ExchangeOutcome outcome = Answer("{\"EC\":1,\"EM\":\"\xD6\xD0\x81\x30\x81\x30 \xFE\"}");
    EXPECT_EQ(outcome.kind, Kind::Refused);
    EXPECT_EQ(outcome.text, u"中\uFFFD" "0\uFFFD" "0 \uFFFD");
    EXPECT_EQ(outcome.bytes, "");
}

TEST(Exchange, AnswersItCannotActOnAreErrors)
{
    // Names are case-sensitive, so "ec" is not EC. A refusal also needs an EM that can be shown:
    // missing, null, an array or an object will not do. These throw and give no outcome kind.
    for (const char* answer : {R"({"ec":0})", R"({})", R"({"EC":1})", R"({"EC":1,"EM":null})",
                               R"({"EC":1,"EM":[]})", R"({"EC":1,"EM":{}})", R"([1])", "null"}) {
        EXPECT_THROW(Answer(answer), Exception) << answer;
    }
}

TEST(AnswerText, NumbersAsTheOperatorSeesThem)
{
    struct Row { double in; std::u16string out; };
    // At most 15 significant digits are shown, which is why 0.1 + 0.2 reads 0.3. The exponent form
    // starts at 1E15 and below 0.0001, without a plus sign or leading zeros in the exponent.
    const Row rows[] = {
        {12, u"12"}, {1.5, u"1.5"}, {-3, u"-3"}, {0, u"0"}, {0.1 + 0.2, u"0.3"},
        {0.0001, u"0.0001"}, {0.00009, u"9E-5"}, {123456789012345, u"123456789012345"},
        {1e15, u"1E15"}, {1234567890123456789.0, u"1.23456789012346E18"},
        {2.0 / 3, u"0.666666666666667"}, {1e300 * 1e10, u"INF"},
        // 2^-22 = 2.384185791015625E-7 exactly: a tie at the 15th digit goes to the even one.
        {0x1p-22, u"2.38418579101562E-7"}, {5e-324, u"4.94065645841247E-324"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(answer::FormatNumber(row.in), row.out) << row.in;
}

}  // namespace

// Windows' proxy setting in its own forms, as libcurl is then told it.
TEST(SystemProxy, WindowsSettingFormsAsLibcurlTakesThem)
{
    struct Row {
        const char* list;
        const char* bypass;
        const char* url;
        const char* proxy;
        const char* noProxy;
    };
    // A bypassed URL also gets an empty proxy. "<local>" covers hosts without a dot. Patterns must
    // match the whole host: "*.example.com" leaves out example.com itself, and "other.lan" leaves
    // out other.lan.example.com. An entry with a scheme or port covers only that one:
    // "reg.example.com:8443" does not bypass the same host on https's default port.
    const Row rows[] = {
        {"", "", "https://reg.example.com/x", "", ""},
        {"proxy:3128", "", "https://reg.example.com/x", "http://proxy:3128", ""},
        {"http=p1:80;https=p2:8443", "", "https://reg.example.com/x", "http://p2:8443", ""},
        {"http=p1:80;https=p2:8443", "", "http://reg.example.com/x", "http://p1:80", ""},
        {"ftp=p0:21;p3:3128", "", "https://reg.example.com/x", "http://p3:3128", ""},
        {"ftp=p0:21", "", "https://reg.example.com/x", "", ""},
        {"https://secure:443", "", "https://reg.example.com/x", "https://secure:443", ""},
        {"proxy:3128", "<local>", "http://intranet/x", "", ""},
        {"proxy:3128", "<local>", "https://reg.example.com/x", "http://proxy:3128", ""},
        {"proxy:3128", "10.*;192.168.*", "http://10.1.2.3:8765/x", "", ""},
        {"proxy:3128", "*.example.com; Other.Lan", "https://REG.example.com/x", "", ""},
        {"proxy:3128", "*.example.com; Other.Lan", "https://example.com/x", "http://proxy:3128", ""},
        {"proxy:3128", "other.lan", "https://other.lan.example.com/x", "http://proxy:3128", ""},
        // Wildcards anywhere, address ranges, a scheme before the host, a port after it.
        {"proxy:3128", "*hunt.test", "https://www.hunt.test/x", "", ""},
        {"proxy:3128", "*hunt.test", "https://hunt.test.example.com/x", "http://proxy:3128", ""},
        {"proxy:3128", "127.0.*.*", "http://127.0.0.1:8765/x", "", ""},
        {"proxy:3128", "127.0.*.*", "http://127.1.0.1:8765/x", "http://proxy:3128", ""},
        {"proxy:3128", "reg.*.com", "https://reg.example.com/x", "", ""},
        {"proxy:3128", "http://reg.example.com", "http://reg.example.com/x", "", ""},
        {"proxy:3128", "http://reg.example.com", "https://reg.example.com/x", "http://proxy:3128", ""},
        {"proxy:3128", "reg.example.com:8443", "https://reg.example.com:8443/x", "", ""},
        {"proxy:3128", "reg.example.com:8443", "https://reg.example.com/x", "http://proxy:3128", ""},
        {"proxy:3128", "[::1]", "http://[::1]:8765/x", "", ""},
    };
    for (const Row& row : rows) {
        // Names the row in any failure, as the rows share the same checks.
        SCOPED_TRACE(std::string(row.list) + " | " + row.bypass + " | " + row.url);
        const ProxyChoice choice = ProxyFromWindowsSetting(row.list, row.bypass, row.url);
        EXPECT_EQ(choice.proxy, row.proxy);
        EXPECT_EQ(choice.noProxy, row.noProxy);
    }
}
