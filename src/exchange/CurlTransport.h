#pragma once
// The real transport: a blocking HTTP POST through libcurl, which is loaded
// at the first request (a missing libcurl is then an error the operator sees).

#include <chrono>
#include <cstddef>

#include "exchange/Transport.h"

class CurlTransport : public ITransport {
public:
    struct Limits {
        std::chrono::milliseconds connect{10'000};
        std::chrono::milliseconds total{30'000};
        // An answer larger than this is treated as no answer rather than
        // exhausting memory; real answers are a few hundred bytes.
        std::size_t maxAnswerBytes = 16u << 20;
    };

    CurlTransport() : CurlTransport(Limits{}) {}
    explicit CurlTransport(Limits limits);

    // Whatever the HTTP status, a body is the answer. Network failures and
    // time-outs give nothing. libcurl's proxy environment variables apply.
    std::optional<std::string> Post(const std::string& url, const std::string& body) override;

private:
    Limits limits_;
};
