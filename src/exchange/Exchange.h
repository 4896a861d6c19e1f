#pragma once
// One conversation with the registration server.

#include <string>

#include "exchange/Envelope.h"
#include "exchange/Transport.h"

struct ExchangeOutcome {
    enum class Kind { NoAnswer, Unreadable, Refused, Accepted };
    Kind kind = Kind::NoAnswer;
    // Refused: the server's message.
    std::u16string text;
    // Accepted: the answer's bytes as received, up to its first NUL; what the
    // registration file holds, also where they are not valid in the code page.
    std::string bytes;
};

// The registration server's scheme ("http://" unless the build names
// "https://"), host and port, then "/?cmd=65101".
std::string ServiceEndpoint();

// Loads what an exchange needs (the transport's library, the Base64 encoder's)
// ahead of it; throws the error the operator sees when one is missing.
void PrepareExchange(ITransport& transport);

void ReportExchangeFailure(const std::string& endpoint, const std::string& reason) noexcept;

// Throws when the answer has no result code or a refusal's message cannot be
// shown as text. A failed exchange (no answer, an empty or unreadable one)
// is reported in one line on stderr and in the day's log: the endpoint and
// the transport's reason, or where the answer stopped being JSON.
ExchangeOutcome Exchange(const RegistrationRequest& request, ITransport& transport);
