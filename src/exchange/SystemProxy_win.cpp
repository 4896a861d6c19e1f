#include "exchange/SystemProxy.h"

#include "platform/WindowsHandle_win.h"

#include <winhttp.h>

#include <optional>

namespace {

std::string Utf8OrNothing(const wchar_t* text)
{
    return text ? Utf8(text) : std::string();
}

// What WinHTTP hands over is the caller's to free, with GlobalFree.
class GlobalText {
public:
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText()
    {
        if (text_)
            ::GlobalFree(text_);
    }
    wchar_t*& out() noexcept { return text_; }
    const wchar_t* get() const noexcept { return text_; }

private:
    wchar_t* text_ = nullptr;
};

class WinHttpSession {
public:
    WinHttpSession()
        : handle_(::WinHttpOpen(L"venue-register", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0))
    {
    }
    WinHttpSession(const WinHttpSession&) = delete;
    WinHttpSession& operator=(const WinHttpSession&) = delete;
    ~WinHttpSession()
    {
        if (handle_)
            ::WinHttpCloseHandle(handle_);
    }
    HINTERNET get() const noexcept { return handle_; }

private:
    HINTERNET handle_;
};

// "Automatically detect settings" (WPAD) and "Use automatic configuration
// script" (PAC), resolved by WinHTTP for this URL as browsers resolve them.
// Nothing when neither finds a script: the manual setting applies then.
std::optional<ProxyChoice> ResolveAutomatically(const std::string& url, bool detect, const wchar_t* scriptUrl)
{
    const WinHttpSession session;
    if (!session.get())
        return std::nullopt;
    // A network without a WPAD server must not hold the request long.
    ::WinHttpSetTimeouts(session.get(), 5'000, 5'000, 5'000, 5'000);
    WINHTTP_AUTOPROXY_OPTIONS options {};
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (scriptUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl;
    }
    options.fAutoLogonIfChallenged = TRUE;  // an intranet script behind the user's Windows logon
    WINHTTP_PROXY_INFO info {};
    const bool resolved = ::WinHttpGetProxyForUrl(session.get(), Wide(url).c_str(), &options, &info);
    GlobalText proxy, bypass;
    proxy.out() = info.lpszProxy;
    bypass.out() = info.lpszProxyBypass;
    if (!resolved)
        return std::nullopt;
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.get())
        return ProxyChoice{};  // the script says DIRECT
    return ProxyFromWindowsSetting(Utf8(proxy.get()), Utf8OrNothing(bypass.get()), url);
}

}  // namespace

// Internet Options' proxy, as the user set it: automatic detection and a
// configuration script first, resolved by WinHTTP, then the manual proxy
// and its bypass list.
ProxyChoice SystemProxyFor(const std::string& url)
{
    if (EnvironmentNamesAProxy())
        return {};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config {};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {};
    GlobalText scriptUrl, manualProxy, manualBypass;
    scriptUrl.out() = config.lpszAutoConfigUrl;
    manualProxy.out() = config.lpszProxy;
    manualBypass.out() = config.lpszProxyBypass;
    try {
        if (config.fAutoDetect || scriptUrl.get())
            if (std::optional<ProxyChoice> automatic = ResolveAutomatically(url, config.fAutoDetect, scriptUrl.get()))
                return *automatic;
        return ProxyFromWindowsSetting(Utf8OrNothing(manualProxy.get()), Utf8OrNothing(manualBypass.get()), url);
    } catch (...) {
        return {};
    }
}
