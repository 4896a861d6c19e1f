#include "exchange/CurlLibrary.h"

#include <stdexcept>

// Linked in: nothing to load, and no DLL that could be found in the wrong folder.
const CurlApi& Curl()
{
    static const CurlApi api = [] {
        CurlApi linked;
#define VENUE_LINK(name) linked.name = &::name;
        VENUE_CURL_FUNCTIONS(VENUE_LINK)
#undef VENUE_LINK
        if (linked.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
        return linked;
    }();
    return api;
}
