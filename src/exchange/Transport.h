#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The largest answer the program accepts; real answers are a few hundred
// bytes. The store reserves this much room before asking.
inline constexpr std::size_t kLargestAnswerBytes = 16u << 20;

// Carries one request body to the server and brings back its answer.
class ITransport {
public:
    virtual ~ITransport() = default;
    // Blocks until the exchange is over. The answer's bytes, or nothing when
    // the server could not be reached or did not answer in time.
    virtual std::optional<std::string> Post(const std::string& url, const std::string& body) = 0;
    // Why the last Post gave nothing, in the transport's own words.
    virtual std::string FailureReason() const { return {}; }
    // Loads and initialises what a Post needs, so that a wait for the request
    // registered after this runs at exit before that is torn down. Throws
    // the error the operator sees when it cannot be loaded.
    virtual void Prepare() {}
};
