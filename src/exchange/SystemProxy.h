#pragma once
// The proxy the user's system setting names for a URL, beside the proxy
// environment variables that libcurl reads itself. On Windows that is the
// setting browsers use (Internet Options, WinHttpGetIEProxyConfigForCurrentUser),
// so that an office behind a proxy works without setup; Unix has no such
// setting beyond the environment.

#include <chrono>
#include <string>

// How long the proxy lookup may take of a request's time.
inline constexpr std::chrono::milliseconds kProxyLookupLimit{10'000};

struct ProxyChoice {
    std::string proxy;    // empty: libcurl's own choice (the environment, or none)
    std::string noProxy;  // hosts reached directly, in libcurl's comma form
};

// The system's choice for `url`; nothing when an environment variable names
// a proxy, which wins as it does everywhere else. A lookup that takes longer
// than `limit` (a configuration script that never comes) is given up, as
// Windows gives up a script it cannot have: the manual setting then applies,
// or none.
ProxyChoice SystemProxyFor(const std::string& url, std::chrono::milliseconds limit = kProxyLookupLimit);

// Windows' setting in its own form: `proxyList` "host:port" for every scheme
// or "http=host:port;https=host:port" per scheme; `bypass` "<local>;*.lan;10.*".
ProxyChoice ProxyFromWindowsSetting(const std::string& proxyList, const std::string& bypass,
                                    const std::string& url);

// An environment variable names a proxy (libcurl reads them itself).
bool EnvironmentNamesAProxy();
