#include "exchange/SystemProxy.h"

#include <cctype>
#include <cstdlib>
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
    const std::size_t end = url.find_first_of(":/?#", start);
    return Lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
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

    const std::string host = HostOf(url);
    std::string noProxy;
    for (std::string entry : SplitAny(bypass, ";, ")) {
        entry = Lower(entry);
        // "<local>": names without a dot, which libcurl cannot say; checked here.
        if (entry == "<local>") {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos)
                return ProxyChoice{};
            continue;
        }
        // "*.lan" and "10.*": libcurl takes a domain for its subdomains, and
        // nothing for a prefix; a prefix is checked here.
        if (entry.ends_with("*")) {
            if (host.starts_with(entry.substr(0, entry.size() - 1)))
                return ProxyChoice{};
            continue;
        }
        if (entry.starts_with("*."))
            entry.erase(0, 1);
        noProxy += (noProxy.empty() ? "" : ",") + entry;
    }
    choice.noProxy = noProxy;
    return choice;
}

bool EnvironmentNamesAProxy()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}
