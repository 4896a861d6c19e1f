#pragma once

#include <string>

#include "exchange/Transport.h"

// Sends everything to `url` instead of the endpoint the program was built with.
class RedirectTransport : public ITransport {
public:
    RedirectTransport(ITransport& inner, std::string url) : inner_(inner), url_(std::move(url)) {}
    std::optional<std::string> Post(const std::string&, const std::string& body) override
    {
        return inner_.Post(url_, body);
    }
    std::string FailureReason() const override { return inner_.FailureReason(); }

private:
    ITransport& inner_;
    std::string url_;
};
