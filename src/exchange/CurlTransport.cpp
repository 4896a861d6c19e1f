#include "exchange/CurlTransport.h"

#include <curl/curl.h>
#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <utility>

#include "exchange/CurlLibrary.h"
#include "exchange/SystemProxy.h"

namespace {

class CurlEasy {
public:
    explicit CurlEasy(const CurlApi& api) : api_(api), handle_(api.curl_easy_init())
    {
        if (!handle_)
            throw std::runtime_error("libcurl could not start a transfer");
    }
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    ~CurlEasy() { api_.curl_easy_cleanup(handle_); }
    CURL* get() const noexcept { return handle_; }

private:
    const CurlApi& api_;
    CURL* handle_;
};

class CurlHeaders {
public:
    explicit CurlHeaders(const CurlApi& api) : api_(api) {}
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;
    ~CurlHeaders() { api_.curl_slist_free_all(list_); }

    void Add(const char* header)
    {
        curl_slist* grown = api_.curl_slist_append(list_, header);
        if (!grown)
            throw std::bad_alloc();
        list_ = grown;
    }
    curl_slist* get() const noexcept { return list_; }

private:
    const CurlApi& api_;
    curl_slist* list_ = nullptr;
};

struct Sink {
    std::string data;
    std::size_t limit;
    bool overflowed = false;
};

// Must not throw: it is called from C.
std::size_t Collect(char* ptr, std::size_t size, std::size_t count, void* user) noexcept
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > sink->limit - sink->data.size()) {
        sink->overflowed = true;
        return 0;  // aborts the transfer
    }
    try {
        sink->data.append(ptr, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

// The transfer's time limit, counted in time the process ran. libcurl calls
// this at least once a second while the transfer lives; a longer gap is time
// the process was stopped (Ctrl+Z, SIGSTOP) and could not have read an
// answer, which must not turn one that arrived meanwhile into a time-out.
struct RunningTime {
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kLongestGap = std::chrono::milliseconds(1'500);
    Clock::time_point last = Clock::now();
    Clock::duration ran{};
    Clock::duration limit;
    bool over = false;
};

int CountRunningTime(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    auto* time = static_cast<RunningTime*>(user);
    const auto now = RunningTime::Clock::now();
    time->ran += std::min(now - time->last, RunningTime::kLongestGap);
    time->last = now;
    if (time->ran < time->limit)
        return 0;
    time->over = true;
    return 1;  // aborts the transfer
}

}  // namespace

CurlTransport::CurlTransport(Limits limits) : limits_(limits) {}

void CurlTransport::Prepare()
{
    (void)Curl();
}

std::optional<std::string> CurlTransport::Post(const std::string& url, const std::string& body)
{
    reason_.clear();
    const CurlApi& api = Curl();
    CurlEasy easy(api);
    CurlHeaders headers(api);
    headers.Add("Content-Type: application/json");
    headers.Add("Expect:");  // send the body at once, without waiting for 100-continue
    Sink sink{{}, limits_.maxAnswerBytes};
    RunningTime running;
    running.limit = limits_.total;
    char error[CURL_ERROR_SIZE] = {};
    // The URL's scheme is the only one allowed: an https:// server is never
    // reached in clear text.
    const char* scheme = url.starts_with("https://") ? "https" : "http";

    CURL* h = easy.get();
    api.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    api.curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    api.curl_easy_setopt(h, CURLOPT_POST, 1L);
    api.curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    api.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api.curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    api.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    api.curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    api.curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    api.curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    api.curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CountRunningTime);
    api.curl_easy_setopt(h, CURLOPT_XFERINFODATA, &running);
    api.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme);
    api.curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
    // Stated, not left to defaults: the peer's chain and its name are checked.
    api.curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api.curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    api.curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!limits_.caFile.empty())
        api.curl_easy_setopt(h, CURLOPT_CAINFO, limits_.caFile.c_str());
    // The system's proxy setting where it has one (Windows); libcurl reads the
    // environment's. The lookup (a script fetched and run) is part of the
    // request's time, not added to it.
    const auto lookupStarted = RunningTime::Clock::now();
    const ProxyChoice proxy = SystemProxyFor(url, std::min<std::chrono::milliseconds>(kProxyLookupLimit, limits_.total));
    running.last = RunningTime::Clock::now();
    running.ran = running.last - lookupStarted;
    if (!proxy.proxy.empty()) {
        api.curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
        if (!proxy.noProxy.empty())
            api.curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    }

    const CURLcode result = api.curl_easy_perform(h);
    if (result == CURLE_OK)
        return std::move(sink.data);
    if (sink.overflowed)
        reason_ = "answer over " + std::to_string(limits_.maxAnswerBytes >> 20) + " MiB";
    else if (running.over)
        reason_ = "Operation timed out after " + std::to_string(limits_.total.count()) + " milliseconds with " +
                  std::to_string(sink.data.size()) + " bytes received";
    else
        reason_ = error[0] ? error : api.curl_easy_strerror(result);
    return std::nullopt;
}
