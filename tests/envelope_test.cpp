/*
 * Checks the request body from the typed fields to the finished envelope: JSON with four members,
 * encoded as Base64 in the single member DATA. Some tests compare with fixed text; another takes
 * the body apart as a receiver would, with DecodeBase64 and RapidJSON, and compares the members
 * with what was typed. The rest check Base64Encode's padding and that long input gives no line
 * breaks.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <utility>
#include <vector>

#include "codepage/CodePage.h"
#include "exchange/Envelope.h"
#include "uRsa/Base64.h"

TEST(Envelope, CodeRequestForA1VenueVMobile1)
{
    const RegistrationRequest request{u"A1", u"V", u"1", u""};
    EXPECT_EQ(RequestJson(request), uR"({"ID":"A1","NM":"V","MO":"1","CO":""})");
    EXPECT_EQ(BuildEnvelope(request), R"({"DATA":"eyJJRCI6IkExIiwiTk0iOiJWIiwiTU8iOiIxIiwiQ08iOiIifQ=="})");
}

TEST(Envelope, FieldsGoInAfterTheCodePageRoundTrip)
{
    // "ﬁ" has no one-character form in the code page, so the server sees "?".
    EXPECT_EQ(BuildEnvelope({u"A1", u"场所x\uFB01", u"1", u""}),
              R"({"DATA":"eyJJRCI6IkExIiwiTk0iOiLlnLrmiYB4PyIsIk1PIjoiMSIsIkNPIjoiIn0="})");
}

// What a server does with a body: Base64, then a strict JSON parser.
std::string DecodeBase64(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        // Each character adds 6 bits at the low end, and once 8 or more are pending the upper 8
        // become a byte. For "Zg", 25 and 32 give 011001 100000: the first 8 bits are 0x66, "f",
        // and 4 are left over. At most 12 bits are pending, so older ones may shift out of the
        // top.
        bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

TEST(Envelope, AServerGetsBackExactlyTheFourTypedFields)
{
    const RegistrationRequest rows[] = {
        {u"A1", u"一号店\",\"MO\":\"13900000000", u"13800000000", u""},  // a second MO, if unescaped
        {u"A1", u"店\\", u"13800000000", u"123456"},                     // unreadable JSON, if unescaped
        {u"\"\\\"", u"a\\\"b\\\\", u"1", u"\\u0041"},
        {u"A1", u"tab\there\x01\x1F", u"1", u"2"},
        {u"A1", u"场所 /'€", u"13800000000", u"654321"},
    };
    for (const RegistrationRequest& row : rows) {
        SCOPED_TRACE(codepage::ToUtf8(row.NM));
        const std::string body = BuildEnvelope(row);
        rapidjson::Document envelope;
        ASSERT_FALSE(envelope.Parse(body.c_str()).HasParseError());
        ASSERT_TRUE(envelope.IsObject() && envelope.MemberCount() == 1 && envelope["DATA"].IsString());
        const std::string json = DecodeBase64(envelope["DATA"].GetString());
        rapidjson::Document request;
        ASSERT_FALSE(request.Parse(json.c_str()).HasParseError()) << json;
        ASSERT_TRUE(request.IsObject());
        std::vector<std::pair<std::string, std::string>> members;
        // Collected in order and not looked up by name, so a second MO, a missing member or
        // another order makes the comparison fail.
        for (const auto& member : request.GetObject())
            members.emplace_back(member.name.GetString(),
                                 std::string(member.value.GetString(), member.value.GetStringLength()));
        // The typed text can be expected unchanged because the code page holds every character
        // used in the rows.
        const std::vector<std::pair<std::string, std::string>> typed = {
            {"ID", codepage::ToUtf8(row.ID)}, {"NM", codepage::ToUtf8(row.NM)},
            {"MO", codepage::ToUtf8(row.MO)}, {"CO", codepage::ToUtf8(row.CO)}};
        EXPECT_EQ(members, typed);
    }
    // Without such characters the body is what it always was.
    EXPECT_EQ(BuildEnvelope({u"A1", u"V", u"1", u""}),
              R"({"DATA":"eyJJRCI6IkExIiwiTk0iOiJWIiwiTU8iOiIxIiwiQ08iOiIifQ=="})");
    EXPECT_EQ(RequestJson({u"a\"b", u"\\", u"\n", u"9"}), uR"({"ID":"a\"b","NM":"\\","MO":"\u000a","CO":"9"})");
}

TEST(Base64, PaddingFollowsTheLength)
{
    // One byte left over after the groups of three gives "==", two give "=", none gives no
    // padding. The last row states its length because its bytes end in a NUL.
    struct Row { std::string in, out; };
    for (const Row& row : {Row{"", ""}, Row{"f", "Zg=="}, Row{"fo", "Zm8="}, Row{"foo", "Zm9v"},
                           Row{"foob", "Zm9vYg=="}, Row{std::string("\xFF\xFE\x00", 3), "//4A"}})
        EXPECT_EQ(Base64Encode(row.in), row.out);
}

TEST(Base64, NeverBreaksALine)
{
    const std::string long_input(100'000, 'x');
    const std::string encoded = Base64Encode(long_input);
    // 100,000 bytes are 33,333 groups of three and one byte more, so 33,334 groups of four
    // characters.
    EXPECT_EQ(encoded.size(), 133'336u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.find('\r'), std::string::npos);

    const std::string body = BuildEnvelope({std::u16string(5000, u'中'), u"V", u"1", u""});
    EXPECT_EQ(body.find('\n'), std::string::npos);
}
