#include <gtest/gtest.h>

#include "exchange/Envelope.h"
#include "uRsa/Base64.h"

TEST(Envelope, CodeRequestForA1VenueVMobile1)
{
    const RegistrationRequest request{u"A1", u"V", u"1", u""};
    EXPECT_EQ(RequestJson(request), uR"({"ID":"A1","NM":"V","MO":"1","CO":""})");
    EXPECT_EQ(BuildEnvelope(request), R"({"DATA":"eyJJRCI6IkExIiwiTk0iOiJWIiwiTU8iOiIxIiwiQ08iOiIifQ=="})");
}

TEST(Envelope, FieldsGoInUnescapedAndAfterTheCodePageRoundTrip)
{
    // "ﬁ" has no one-character form in the code page, so the server sees "?".
    EXPECT_EQ(BuildEnvelope({u"A1", u"场所x\uFB01", u"1", u""}),
              R"({"DATA":"eyJJRCI6IkExIiwiTk0iOiLlnLrmiYB4PyIsIk1PIjoiMSIsIkNPIjoiIn0="})");
    EXPECT_EQ(RequestJson({u"a\"b", u"\\", u"", u"9"}), uR"({"ID":"a"b","NM":"\","MO":"","CO":"9"})");
}

TEST(Base64, PaddingFollowsTheLength)
{
    struct Row { std::string in, out; };
    for (const Row& row : {Row{"", ""}, Row{"f", "Zg=="}, Row{"fo", "Zm8="}, Row{"foo", "Zm9v"},
                           Row{"foob", "Zm9vYg=="}, Row{std::string("\xFF\xFE\x00", 3), "//4A"}})
        EXPECT_EQ(Base64Encode(row.in), row.out);
}

TEST(Base64, NeverBreaksALine)
{
    const std::string long_input(100'000, 'x');
    const std::string encoded = Base64Encode(long_input);
    EXPECT_EQ(encoded.size(), 133'336u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.find('\r'), std::string::npos);

    const std::string body = BuildEnvelope({std::u16string(5000, u'中'), u"V", u"1", u""});
    EXPECT_EQ(body.find('\n'), std::string::npos);
}
