#pragma once
// The real transport: a blocking HTTP POST through libcurl, which is loaded
// at the first request (a missing libcurl is then an error the operator sees).

#include <chrono>
#include <cstddef>
#include <string>

#include "exchange/Transport.h"

class CurlTransport : public ITransport {
public:
    struct Limits {
        std::chrono::milliseconds connect{10'000};
        // The whole transfer, counted in time the process ran: time it was
        // stopped (Ctrl+Z) does not count against an answer waiting for it.
        std::chrono::milliseconds total{30'000};
        // An answer larger than this is treated as no answer rather than
        // exhausting memory.
        std::size_t maxAnswerBytes = kLargestAnswerBytes;
        // Tests only: a CA file to trust instead of the system's store. The
        // program never sets it, and nothing turns verification off.
        std::string caFile;
    };

    CurlTransport() : CurlTransport(Limits{}) {}
    explicit CurlTransport(Limits limits);

    // Whatever the HTTP status, a body is the answer. Network failures,
    // time-outs and failed certificate checks give nothing. An https:// URL
    // is verified against the system's CA store and its host name, with TLS
    // 1.2 at least; only the URL's own scheme is allowed. libcurl's proxy
    // environment variables apply.
    std::optional<std::string> Post(const std::string& url, const std::string& body) override;
    std::string FailureReason() const override { return reason_; }
    // libcurl, and through it OpenSSL, loaded and initialised.
    void Prepare() override;

private:
    Limits limits_;
    std::string reason_;
};
