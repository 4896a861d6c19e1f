// HTTPS on Windows: libcurl with Schannel against demo servers with
// certificates made for the test (windows_tls_servers.sh runs them).
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>

#include "exchange/CurlTransport.h"
#include "exchange/Exchange.h"
#include "support/RedirectTransport.h"

namespace {

using Kind = ExchangeOutcome::Kind;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool UnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

Kind Ask(ITransport& transport)
{
    return Exchange({u"A1", u"V", u"13800000000", u""}, transport).kind;
}

class TransportWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Env("VENUE_TLS_CA").empty())
            GTEST_SKIP() << "run by windows_tls_servers.sh, beside the demo servers";
    }
};

// With a CA named, libcurl checks the chain and the name itself: only the
// right certificate, unexpired, for the name asked, is answered. (Its
// Schannel back end matches DNS names only, so a server named by its IP
// address is not matched this way; Linux has that row.)
TEST_F(TransportWindows, HttpsAnswersOnlyFromAVerifiedServer)
{
    struct Row {
        const char* server;
        const char* host;
        bool answered;
    };
    const Row rows[] = {
        {"VENUE_TLS_GOOD", "localhost", true},
        {"VENUE_TLS_UNTRUSTED", "localhost", false},
        {"VENUE_TLS_WRONG_NAME", "localhost", false},
        {"VENUE_TLS_EXPIRED", "localhost", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.server) + " at " + row.host);
        CurlTransport::Limits limits;
        limits.caFile = Env("VENUE_TLS_CA");
        CurlTransport curl(limits);
        RedirectTransport transport(curl, "https://" + std::string(row.host) + ":" + Env(row.server) + "/?cmd=65101");
        EXPECT_EQ(Ask(transport), row.answered ? Kind::Accepted : Kind::NoAnswer) << curl.FailureReason();
        if (!row.answered)
            EXPECT_FALSE(curl.FailureReason().empty());
    }
}

// Without a CA file only Windows' own store counts, where nothing made here
// is. Wine's Schannel checks no chain at all, so Wine cannot show it.
TEST_F(TransportWindows, WithoutTheTestsCaNothingMadeHereIsTrusted)
{
    if (UnderWine())
        GTEST_SKIP() << "Wine's Schannel accepts any certificate: the store's check is Windows' own";
    CurlTransport system;
    RedirectTransport transport(system, "https://localhost:" + Env("VENUE_TLS_GOOD") + "/?cmd=65101");
    EXPECT_EQ(Ask(transport), Kind::NoAnswer);
}

TEST_F(TransportWindows, AnHttpsEndpointIsNeverReachedInClearText)
{
    CurlTransport curl;
    RedirectTransport transport(curl, "https://127.0.0.1:" + Env("VENUE_PLAIN_PORT") + "/?cmd=65101");
    EXPECT_EQ(Ask(transport), Kind::NoAnswer);
    EXPECT_FALSE(curl.FailureReason().empty());
}

}  // namespace
