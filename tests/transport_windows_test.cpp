// HTTPS on Windows: libcurl with Schannel against demo servers with
// certificates made for the test (windows_tls_servers.sh runs them).
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "support/UnderWine_win.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/CurlTransport.h"
#include "exchange/Exchange.h"
#include "exchange/SystemProxy.h"
#include "support/RedirectTransport.h"

namespace {

using Kind = ExchangeOutcome::Kind;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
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

// The user's proxy setting as Internet Options keeps it (the
// DefaultConnectionSettings record), for one test; the old one comes back.
class ProxySetting {
public:
    // With `script`, "Use automatic configuration script" at that URL.
    ProxySetting(const std::string& proxy, const std::string& bypass, const std::string& script = "")
    {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        DWORD size = 0;
        if (::RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            old_.resize(size);
            had_ = ::RegQueryValueExW(key_, kValue, nullptr, nullptr, old_.data(), &size) == ERROR_SUCCESS;
        }
        // Version, a change counter, the flags (2: a proxy is named, 4: a
        // configuration script), then the proxy, the bypass list and the
        // script's URL, each a length and its bytes.
        std::vector<BYTE> record;
        const auto number = [&](DWORD value) {
            record.insert(record.end(), reinterpret_cast<BYTE*>(&value), reinterpret_cast<BYTE*>(&value) + 4);
        };
        const auto text = [&](const std::string& value) {
            number(static_cast<DWORD>(value.size()));
            record.insert(record.end(), value.begin(), value.end());
        };
        number(0x46);
        number(1);
        number((proxy.empty() ? 0 : 2) | (script.empty() ? 0 : 4));
        text(proxy);
        text(bypass);
        text(script);
        record.resize(record.size() + 32);
        ::RegSetValueExW(key_, kValue, 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
    }
    ~ProxySetting()
    {
        if (had_)
            ::RegSetValueExW(key_, kValue, 0, REG_BINARY, old_.data(), static_cast<DWORD>(old_.size()));
        else
            ::RegDeleteValueW(key_, kValue);
        ::RegCloseKey(key_);
    }
    ProxySetting(const ProxySetting&) = delete;
    ProxySetting& operator=(const ProxySetting&) = delete;

private:
    static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr wchar_t kValue[] = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    bool had_ = false;
    std::vector<BYTE> old_;
};

// An office behind a proxy: the user's setting is read through WinHTTP's
// own call and reaches libcurl. The proxy here is the plain demo server, so
// a host that exists nowhere is answered (it refuses a proxied path, which
// is an answer all the same); a name without a dot goes direct ("<local>").
TEST_F(TransportWindows, TheUsersProxySettingIsUsed)
{
    if (!Env("http_proxy").empty() || !Env("HTTPS_PROXY").empty() || !Env("all_proxy").empty())
        GTEST_SKIP() << "a proxy variable is set, and wins";
    const std::string proxy = "127.0.0.1:" + Env("VENUE_PLAIN_PORT");
    const ProxySetting setting(proxy, "<local>");
    const std::string url = "http://reg.example.invalid/?cmd=65101";
    EXPECT_EQ(SystemProxyFor(url).proxy, "http://" + proxy);
    EXPECT_EQ(SystemProxyFor("http://intranet/?cmd=65101").proxy, "");

    CurlTransport curl;
    RedirectTransport transport(curl, url);
    EXPECT_NE(Ask(transport), Kind::NoAnswer) << curl.FailureReason();
}

// "Use automatic configuration script": WinHTTP fetches the script (served by
// the test's wrapper) and runs it for each URL; its PROXY and DIRECT are
// followed.
TEST_F(TransportWindows, AConfigurationScriptChoosesTheProxyForEachUrl)
{
    if (!Env("http_proxy").empty() || !Env("HTTPS_PROXY").empty() || !Env("all_proxy").empty())
        GTEST_SKIP() << "a proxy variable is set, and wins";
    const std::string plain = "127.0.0.1:" + Env("VENUE_PLAIN_PORT");
    const ProxySetting setting("", "", Env("VENUE_PAC_URL"));
    const std::string url = "http://reg.example.invalid/?cmd=65101";
    EXPECT_EQ(SystemProxyFor(url).proxy, "http://" + plain);
    EXPECT_EQ(SystemProxyFor("http://" + plain + "/?cmd=65101").proxy, "");  // DIRECT

    CurlTransport curl;
    RedirectTransport transport(curl, url);
    EXPECT_NE(Ask(transport), Kind::NoAnswer) << curl.FailureReason();
}

// "Use automatic configuration script" pointing at a server that takes the
// connection and never answers: the lookup is given up within its limit and
// the request goes as Windows sends it without a script, here directly. (It
// hung for good before: WinHTTP's older call has no limit under Wine.)
TEST_F(TransportWindows, AConfigurationScriptThatNeverComesIsGivenUp)
{
    if (!Env("http_proxy").empty() || !Env("HTTPS_PROXY").empty() || !Env("all_proxy").empty())
        GTEST_SKIP() << "a proxy variable is set, and wins";
    const ProxySetting setting("", "", Env("VENUE_SILENT_PAC_URL"));
    const std::string url = "http://127.0.0.1:" + Env("VENUE_PLAIN_PORT") + "/?cmd=65101";
    // The log gives the limit the lookup was given, never what was left of it.
    struct Row {
        std::chrono::milliseconds limit;
        const char* said;
    };
    for (const Row& row : {Row{std::chrono::milliseconds(2'000), "within 2 s;"},
                           Row{std::chrono::milliseconds(1'500), "within 1500 ms;"}}) {
        SCOPED_TRACE(row.said);
        testing::internal::CaptureStderr();
        EXPECT_EQ(SystemProxyFor(url, row.limit).proxy, "");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string("the proxy configuration script or automatic detection gave no answer ") +
                            row.said + " the request goes as without it"),
                  std::string::npos)
            << said;
    }

    CurlTransport curl;
    RedirectTransport transport(curl, url);
    testing::internal::CaptureStderr();
    EXPECT_NE(Ask(transport), Kind::NoAnswer) << curl.FailureReason();
    // The program's own limit, which the request's total leaves whole.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("gave no answer within " + std::to_string(kProxyLookupLimit.count() / 1000) + " s;"),
              std::string::npos)
        << said;
}

}  // namespace
