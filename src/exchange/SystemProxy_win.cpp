#include "exchange/SystemProxy.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winhttp.h>

#include "codepage/CodePage.h"

namespace {

std::string Utf8(const wchar_t* text)
{
    if (!text)
        return {};
    const std::wstring wide(text);
    return codepage::ToUtf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace

// Internet Options' proxy, as the user set it. An automatic configuration
// script (PAC) is not run: its proxy is not used.
ProxyChoice SystemProxyFor(const std::string& url)
{
    if (EnvironmentNamesAProxy())
        return {};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config {};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {};
    ProxyChoice choice;
    try {
        choice = ProxyFromWindowsSetting(Utf8(config.lpszProxy), Utf8(config.lpszProxyBypass), url);
    } catch (...) {
    }
    for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
        if (text)
            ::GlobalFree(text);
    return choice;
}
