#pragma once
// The libcurl functions the transport uses. On Linux libcurl is opened at the
// first request, so that start-up does not pay for the HTTP stack; on Windows
// it is linked into the program.

#include <curl/curl.h>

#define VENUE_CURL_FUNCTIONS(X) \
    X(curl_global_init)         \
    X(curl_easy_init)           \
    X(curl_easy_setopt)         \
    X(curl_easy_perform)        \
    X(curl_easy_cleanup)        \
    X(curl_slist_append)        \
    X(curl_slist_free_all)      \
    X(curl_easy_strerror)

struct CurlApi {
#define VENUE_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    VENUE_CURL_FUNCTIONS(VENUE_CURL_MEMBER)
#undef VENUE_CURL_MEMBER
};

// Loaded and initialised once. Throws the error the operator sees when that
// fails; the next call tries again.
const CurlApi& Curl();
