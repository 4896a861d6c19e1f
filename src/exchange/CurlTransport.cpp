#include "exchange/CurlTransport.h"

#include <curl/curl.h>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

class CurlEasy {
public:
    CurlEasy() : handle_(curl_easy_init())
    {
        if (!handle_)
            throw std::runtime_error("libcurl could not start a transfer");
    }
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    CurlEasy(CurlEasy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ~CurlEasy() { curl_easy_cleanup(handle_); }
    CURL* get() const noexcept { return handle_; }

private:
    CURL* handle_;
};

class CurlHeaders {
public:
    CurlHeaders() = default;
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;
    CurlHeaders(CurlHeaders&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    ~CurlHeaders() { curl_slist_free_all(list_); }

    void Add(const char* header)
    {
        curl_slist* grown = curl_slist_append(list_, header);
        if (!grown)
            throw std::bad_alloc();
        list_ = grown;
    }
    curl_slist* get() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

struct Sink {
    std::string data;
    std::size_t limit;
};

// Must not throw: it is called from C.
std::size_t Collect(char* ptr, std::size_t size, std::size_t count, void* user) noexcept
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > sink->limit - sink->data.size())
        return 0;  // aborts the transfer
    try {
        sink->data.append(ptr, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
}

}  // namespace

CurlTransport::CurlTransport(Limits limits) : limits_(limits)
{
    GlobalInit();
}

std::optional<std::string> CurlTransport::Post(const std::string& url, const std::string& body)
{
    CurlEasy easy;
    CurlHeaders headers;
    headers.Add("Content-Type: application/json");
    headers.Add("Expect:");  // send the body at once, without waiting for 100-continue
    Sink sink{{}, limits_.maxAnswerBytes};

    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");

    if (curl_easy_perform(h) != CURLE_OK)
        return std::nullopt;
    return std::move(sink.data);
}
