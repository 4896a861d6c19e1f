#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "exchange/Transport.h"

using Clock = std::chrono::steady_clock;

// The real transport, with a hook that runs on the exchange's thread just
// before the request leaves (the moment the window starts waiting), and one
// that runs once the answer is in, before the window gets it: the window is
// still waiting then, and a test holds the answer back there until what it
// looks for has happened, rather than betting on a quiet machine.
class WatchedTransport : public ITransport {
public:
    WatchedTransport(ITransport& inner, std::function<void()> beforePost, std::function<void()> beforeAnswer = {})
        : inner_(inner), before_(std::move(beforePost)), beforeAnswer_(std::move(beforeAnswer))
    {
    }
    std::optional<std::string> Post(const std::string& url, const std::string& body) override
    {
        ++posts;
        if (before_)
            before_();
        started = Clock::now();
        auto answer = inner_.Post(url, body);
        if (beforeAnswer_)
            beforeAnswer_();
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
    std::function<void()> beforeAnswer_;
};

// Waits on the calling thread until `done()` or `limit` (generous: a busy
// machine delays X events by seconds); says whether it came.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const Clock::time_point until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

