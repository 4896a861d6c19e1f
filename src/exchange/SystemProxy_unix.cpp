#include "exchange/SystemProxy.h"

// Unix has no system setting beyond the environment, which libcurl reads.
ProxyChoice SystemProxyFor(const std::string&, std::chrono::milliseconds)
{
    return {};
}
