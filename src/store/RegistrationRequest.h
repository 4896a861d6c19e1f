#pragma once
// The registration file's request, whole, on the thread that calls it (never
// the window's): the venue's file made ready, the server asked, the answer
// stored or kept, and what is left cleaned up. The window only shows what
// came of it.

#include <exception>
#include <memory>

#include "exchange/Exchange.h"
#include "store/IssuedAnswer.h"

struct RegistrationOutcome {
    ExchangeOutcome exchange;
    bool sent = false;                      // false: refused before asking, or the program is ending
    std::exception_ptr refusal;             // what refused the venue's file before asking
    std::shared_ptr<TIssuedAnswer> answer;  // accepted: its state says where the answer is
};

// Nothing is sent once an ending has begun, also when the preparation
// outlasted the ending's wait. Throws EAbort when the program is ending
// already, and what the exchange throws.
RegistrationOutcome FetchRegistrationFile(const RegistrationRequest& request, ITransport& transport);
