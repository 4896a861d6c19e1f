#include "exchange/SystemProxy.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> SplitAny(const std::string& text, const char* separators)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (std::string_view(separators).find(c) != std::string_view::npos) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string HostOf(const std::string& url)
{
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    if (start < url.size() && url[start] == '[') {  // an IPv6 address, kept in its brackets
        const std::size_t close = url.find(']', start);
        return Lower(url.substr(start, close == std::string::npos ? std::string::npos : close + 1 - start));
    }
    const std::size_t end = url.find_first_of(":/?#", start);
    return Lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::string PortOf(const std::string& url, const std::string& scheme)
{
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const std::size_t hostEnd = url[start] == '[' ? url.find(']', start) + 1 : url.find_first_of(":/?#", start);
    if (hostEnd != std::string::npos && hostEnd < url.size() && url[hostEnd] == ':') {
        const std::size_t end = url.find_first_of("/?#", hostEnd);
        return url.substr(hostEnd + 1, end == std::string::npos ? std::string::npos : end - hostEnd - 1);
    }
    return scheme == "https" ? "443" : "80";
}

// Internet Options' wildcard: "*" stands for any run of characters, dots
// included, anywhere in the entry ("*hunt.test", "127.0.*.*", "*.lan").
bool WildcardMatches(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// One entry of the bypass list as Internet Options takes it: "<local>", a
// host or address with wildcards, optionally after a scheme ("http://host",
// that scheme only) and before a port ("host:8080", that port only).
bool Bypasses(std::string entry, const std::string& scheme, const std::string& host, const std::string& port)
{
    entry = Lower(entry);
    if (entry == "<local>")
        return host.find('.') == std::string::npos && host.find(':') == std::string::npos;
    if (const std::size_t separator = entry.find("://"); separator != std::string::npos) {
        if (entry.substr(0, separator) != scheme)
            return false;
        entry.erase(0, separator + 3);
    }
    // A port follows the host's one colon, or an IPv6 address's bracket.
    const std::size_t bracket = entry.find(']');
    const std::size_t colon = bracket != std::string::npos ? entry.find(':', bracket)
                              : entry.find(':') == entry.rfind(':') ? entry.find(':')
                                                                    : std::string::npos;
    if (colon != std::string::npos) {
        if (!WildcardMatches(entry.substr(colon + 1), port))
            return false;
        entry.resize(colon);
    }
    return WildcardMatches(entry, host);
}

}  // namespace

ProxyChoice ProxyFromWindowsSetting(const std::string& proxyList, const std::string& bypass, const std::string& url)
{
    ProxyChoice choice;
    const std::string scheme = Lower(url.substr(0, url.find("://")));
    std::string plain;
    for (const std::string& entry : SplitAny(proxyList, "; ")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos)
            plain = entry;
        else if (Lower(entry.substr(0, equals)) == scheme)
            choice.proxy = entry.substr(equals + 1);
    }
    if (choice.proxy.empty())
        choice.proxy = plain;
    if (choice.proxy.empty())
        return choice;
    // A proxy named without a scheme speaks plain HTTP, as Windows reads it.
    if (choice.proxy.find("://") == std::string::npos)
        choice.proxy = "http://" + choice.proxy;

    // The bypass list is decided here, whole: libcurl's own list knows no
    // wildcards but a leading one, no schemes and no "<local>".
    const std::string host = HostOf(url);
    const std::string port = PortOf(url, scheme);
    for (const std::string& entry : SplitAny(bypass, ";, "))
        if (Bypasses(entry, scheme, host, port))
            return ProxyChoice{};
    return choice;
}

bool EnvironmentNamesAProxy()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}
