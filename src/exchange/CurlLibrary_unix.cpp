/*
 * Curl() opens the library, looks up each listed function by name, runs the global set-up and then
 * hands out one shared table.
 */
#include "exchange/CurlLibrary.h"

#include <stdexcept>

#include "platform/SystemLibrary.h"

namespace {

const std::string kCurlLibrary = "libcurl.so.4";

struct LoadedCurl {
    // The pointers in api lead into this library, so both are kept together.
    SharedLibrary library;
    CurlApi api;
};

}  // namespace

const CurlApi& Curl()
{
    // A failed load throws out of the initialiser, so the next request tries again.
    static const LoadedCurl curl = [] {
        LoadedCurl loaded{OpenSystemLibrary(kCurlLibrary), {}};
#define VENUE_RESOLVE(name) \
    loaded.api.name = RequireFunction<decltype(loaded.api.name)>(loaded.library, kCurlLibrary, #name);
        // Must precede curl_global_init, which is itself called through the table.
        VENUE_CURL_FUNCTIONS(VENUE_RESOLVE)
#undef VENUE_RESOLVE
        if (loaded.api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
        return loaded;
    }();
    return curl.api;
}
