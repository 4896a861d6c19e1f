#include "exchange/SystemProxy.h"

#include "platform/WindowsHandle_win.h"

#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "codepage/CodePage.h"
#include "uSafeObj/LogWriter.h"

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

class WinHttpHandle {
public:
    explicit WinHttpHandle(HINTERNET handle = nullptr) noexcept : handle_(handle) {}
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;
    ~WinHttpHandle()
    {
        if (handle_)
            ::WinHttpCloseHandle(handle_);
    }
    HINTERNET get() const noexcept { return handle_; }
    HINTERNET* out() noexcept { return &handle_; }

private:
    HINTERNET handle_;
};

HINTERNET OpenSession(DWORD access, DWORD flags)
{
    return ::WinHttpOpen(L"venue-register", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
}

// What the resolver's callback reports back to the waiting thread.
struct Resolution {
    WindowsHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD error = ERROR_SUCCESS;
};

void CALLBACK ResolutionCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD)
{
    auto* resolution = reinterpret_cast<Resolution*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
        resolution->error = static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwError;
    ::SetEvent(resolution->done.get());
}

// The result's entry as libcurl names a proxy.
std::string ProxyOf(const WINHTTP_PROXY_RESULT_ENTRY& entry)
{
    std::string host = Utf8OrNothing(entry.pwszProxy);
    if (host.find(':') != std::string::npos && !host.starts_with("["))
        host = "[" + host + "]";  // an IPv6 address
    const char* scheme = entry.ProxyScheme == INTERNET_SCHEME_HTTPS   ? "https://"
                         : entry.ProxyScheme == INTERNET_SCHEME_SOCKS ? "socks4://"
                                                                      : "http://";
    return scheme + host + ":" + std::to_string(entry.ProxyPort);
}

// Windows resolves the user's whole setting for this URL, as browsers have
// it resolved: automatic detection, a configuration script, the manual proxy
// and its bypass list, in Internet Options' order (WinHTTP's proxy resolver,
// Windows 10). Nothing when the resolver is not there or fails: Wine has none.
std::optional<ProxyChoice> ResolveWithWindows(const std::string& url, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config,
                                              DWORD waitMs, bool& gaveUp)
{
    const WinHttpHandle session(OpenSession(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_FLAG_ASYNC));
    if (!session.get())
        return std::nullopt;
    // A network without a WPAD server must not hold the request long.
    ::WinHttpSetTimeouts(session.get(), 5'000, 5'000, 5'000, 5'000);
    auto resolution = std::make_unique<Resolution>();
    WinHttpHandle resolver;
    if (!resolution->done.valid() || ::WinHttpCreateProxyResolver(session.get(), resolver.out()) != ERROR_SUCCESS)
        return std::nullopt;
    ::WinHttpSetStatusCallback(resolver.get(), &ResolutionCallback,
                               WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE, 0);
    WINHTTP_AUTOPROXY_OPTIONS options {};
    options.dwFlags = WINHTTP_AUTOPROXY_ALLOW_STATIC | WINHTTP_AUTOPROXY_ALLOW_AUTOCONFIG | WINHTTP_AUTOPROXY_ALLOW_CM;
    if (config.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (config.lpszAutoConfigUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    }
    options.fAutoLogonIfChallenged = TRUE;  // an intranet script behind the user's Windows logon
    if (::WinHttpGetProxyForUrlEx(resolver.get(), Wide(url).c_str(), &options,
                                  reinterpret_cast<DWORD_PTR>(resolution.get())) != ERROR_IO_PENDING)
        return std::nullopt;
    // The time limits above end a resolution well before this; a callback
    // that comes later all the same still finds its state (left allocated).
    if (::WaitForSingleObject(resolution->done.get(), waitMs) != WAIT_OBJECT_0) {
        resolution.release();
        gaveUp = true;
        return std::nullopt;
    }
    if (resolution->error != ERROR_SUCCESS)
        return std::nullopt;
    WINHTTP_PROXY_RESULT result {};
    if (::WinHttpGetProxyResult(resolver.get(), &result) != ERROR_SUCCESS)
        return std::nullopt;
    ProxyChoice choice;  // no entry, or a first one that bypasses: direct
    if (result.cEntries > 0 && result.pEntries[0].fProxy && !result.pEntries[0].fBypass)
        choice.proxy = ProxyOf(result.pEntries[0]);
    ::WinHttpFreeProxyResult(&result);
    return choice;
}

// "Automatically detect settings" (WPAD) and "Use automatic configuration
// script" (PAC), resolved by WinHTTP for this URL as browsers resolve them.
// Nothing when neither finds a script: the manual setting applies then.
std::optional<ProxyChoice> ResolveAutomatically(const std::string& url, bool detect, const wchar_t* scriptUrl)
{
    const WinHttpHandle session(OpenSession(WINHTTP_ACCESS_TYPE_NO_PROXY, 0));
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

// ResolveAutomatically within `waitMs`: WinHTTP's older call has no limit
// of its own for a script that is served slowly or never (Wine's waits on),
// so it runs on a thread of its own, which is left to end by itself when it
// takes longer; nothing then, as for a script that could not be had.
std::optional<ProxyChoice> ResolveAutomaticallyWithin(const std::string& url, bool detect, const wchar_t* scriptUrl,
                                                      DWORD waitMs, bool& gaveUp)
{
    struct Outcome {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::optional<ProxyChoice> choice;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, url, detect, script = std::wstring(scriptUrl ? scriptUrl : L"")] {
        std::optional<ProxyChoice> choice;
        try {
            choice = ResolveAutomatically(url, detect, script.empty() ? nullptr : script.c_str());
        } catch (...) {
        }
        std::lock_guard guard(outcome->lock);
        outcome->choice = std::move(choice);
        outcome->finished = true;
        outcome->done.notify_all();
    }).detach();
    std::unique_lock guard(outcome->lock);
    if (!outcome->done.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return outcome->finished; })) {
        gaveUp = true;
        return std::nullopt;
    }
    return outcome->choice;
}

// The limit the lookup was given, as the log says it (what is left of it
// when a step gives up is a little less: 9 s of a 10 s limit).
std::u16string LimitText(std::chrono::milliseconds limit)
{
    const long long ms = limit.count();
    return codepage::FromUtf8(ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

DWORD MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

}  // namespace

// Internet Options' proxy, as the user set it, resolved by Windows; where
// its resolver is missing, automatic detection and a configuration script
// first, resolved by WinHTTP's older call, then the manual proxy and its
// bypass list, read here. A script that cannot be had within the limit is
// treated as Windows treats one it cannot download: the manual setting
// applies, or a direct connection.
ProxyChoice SystemProxyFor(const std::string& url, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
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
        bool gaveUp = false;
        if (std::optional<ProxyChoice> resolved = ResolveWithWindows(url, config, MillisecondsLeft(deadline), gaveUp))
            return *resolved;
        if (!gaveUp && (config.fAutoDetect || scriptUrl.get()) && MillisecondsLeft(deadline) > 0)
            if (std::optional<ProxyChoice> automatic = ResolveAutomaticallyWithin(
                    url, config.fAutoDetect, scriptUrl.get(), MillisecondsLeft(deadline), gaveUp))
                return *automatic;
        if (gaveUp)
            Report(u"the proxy configuration script or automatic detection gave no answer within " + LimitText(limit) +
                   u"; the request goes as without it");
        return ProxyFromWindowsSetting(Utf8OrNothing(manualProxy.get()), Utf8OrNothing(manualBypass.get()), url);
    } catch (...) {
        return {};
    }
}
