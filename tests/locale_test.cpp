// What the operator sees where the locale is not the "C" one: the decimal
// separator of a numeric message and the system's error texts.

#include <gtest/gtest.h>

#include <cerrno>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "exchange/AnswerText.h"
#include "exchange/Exchange.h"
#include "support/FakeTransport.h"
#include "support/TestLocale.h"

namespace {

TEST(Locale, NumbersTakeTheGivenSeparatorOnly)
{
    struct Row { double in; std::u16string out; };
    const Row rows[] = {
        {1.5, u"1,5"}, {12, u"12"}, {-3, u"-3"}, {0.0001, u"0,0001"}, {0.00009, u"9E-5"},
        {1234567890123456789.0, u"1,23456789012346E18"}, {-2.0 / 3, u"-0,666666666666667"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(answer::FormatNumber(row.in, u","), row.out) << row.in;
}

TEST(Locale, ARefusalUnderACommaLocaleShowsItsSeparator)
{
    TestLocale german("de_DE", "UTF-8");
    if (!german)
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    EXPECT_EQ(codepage::LocaleDecimalSeparator(), u",");
    // Only 1.5 has a fraction, so 12 and -3 show that the comma locale adds nothing to whole
    // numbers.
    for (const auto& [answer, shown] : {std::pair{R"({"EC":1,"EM":1.5})", u"1,5"}, {R"({"EC":1,"EM":12})", u"12"},
                                        {R"({"EC":1,"EM":-3})", u"-3"}}) {
        FakeTransport transport;
        transport.answers.push_back(answer);
        EXPECT_EQ(Exchange({u"A1", u"V", u"1", u""}, transport).text, shown) << answer;
    }
}

TEST(Locale, SystemErrorTextsAreDecodedInTheLocalesCharset)
{
    // Declared outside the block so that the text outlives the UTF-8 locale object, which is gone
    // before the GBK one is made.
    std::u16string utf8Text;
    {
        TestLocale chinese("zh_CN", "UTF-8");
        if (!chinese)
            GTEST_SKIP() << "localedef could not build zh_CN.UTF-8";
        utf8Text = codepage::SystemErrorText(EACCES);
    }
    TestLocale gbk("zh_CN", "GBK");
    if (!gbk)
        GTEST_SKIP() << "localedef could not build zh_CN.GBK";
    const std::u16string gbkText = codepage::SystemErrorText(EACCES);
    EXPECT_EQ(gbkText, utf8Text);
    // U+FFFD would mark bytes that were decoded in the wrong charset.
    EXPECT_EQ(gbkText.find(u'\uFFFD'), std::u16string::npos);
    // Without translated messages both texts are plain ASCII and equal in either charset, so the
    // comparison above would prove nothing.
    if (utf8Text == u"Permission denied")
        GTEST_SKIP() << "no Chinese C-library messages installed (libc-l10n)";
    EXPECT_EQ(gbkText, u"权限不够");
}

}  // namespace
