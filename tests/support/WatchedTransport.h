#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "exchange/Transport.h"

using Clock = std::chrono::steady_clock;

// The real transport, with a hook that runs on the exchange's thread just
// before the request leaves: the moment the window starts waiting.
class WatchedTransport : public ITransport {
public:
    WatchedTransport(ITransport& inner, std::function<void()> beforePost) : inner_(inner), before_(std::move(beforePost)) {}
    std::optional<std::string> Post(const std::string& url, const std::string& body) override
    {
        ++posts;
        if (before_)
            before_();
        started = Clock::now();
        auto answer = inner_.Post(url, body);
        ended = Clock::now();
        return answer;
    }
    std::string FailureReason() const override { return inner_.FailureReason(); }

    std::atomic<int> posts{0};
    std::atomic<Clock::time_point> started{};
    std::atomic<Clock::time_point> ended{};

private:
    ITransport& inner_;
    std::function<void()> before_;
};

