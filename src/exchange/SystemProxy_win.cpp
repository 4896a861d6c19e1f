#include "exchange/SystemProxy.h"

#include "platform/WindowsHandle_win.h"

#include <winhttp.h>

namespace {

std::string Utf8OrNothing(const wchar_t* text)
{
    return text ? Utf8(text) : std::string();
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
        choice = ProxyFromWindowsSetting(Utf8OrNothing(config.lpszProxy), Utf8OrNothing(config.lpszProxyBypass), url);
    } catch (...) {
    }
    for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
        if (text)
            ::GlobalFree(text);
    return choice;
}
