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

    std::optional<std::string> Post(const std::string& url, const std::string& body) override
    {
        calls.push_back({url, body});
        if (during)
            during();
        if (answers.empty())
            return std::nullopt;
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};
