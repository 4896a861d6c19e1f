#pragma once
// A transport that answers from a script and records what it was given.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange/Transport.h"

class FakeTransport : public ITransport {
public:
    struct Call {
        std::string url;
        std::string body;
    };

    std::deque<std::optional<std::string>> answers;
    std::vector<Call> calls;
    std::function<void()> during;  // runs inside each call, to look at the window meanwhile
    // Where `during` runs: by default on the calling thread; a window test
    // sends it to the window's thread, since the exchange runs off it.
    std::function<void(const std::function<void()>&)> runDuring = [](const std::function<void()>& f) { f(); };

    std::optional<std::string> Post(const std::string& url, const std::string& body) override
    {
        calls.push_back({url, body});
        if (during)
            runDuring(during);
        if (answers.empty())
            return std::nullopt;
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};
