#include "store/RegistrationRequest.h"

#include "uSafeObj/RequestsInFlight.h"

RegistrationOutcome FetchRegistrationFile(const RegistrationRequest& request, ITransport& transport)
{
    RegistrationOutcome outcome;
    // Until the answer is stored, kept or held, whatever ends the program waits for this thread.
    const TRequestInFlight inFlight;
    // Known to every ending from here on; unless it ends up held, it goes
    // when this function returns, its temporary with it.
    const auto answer = std::make_shared<TIssuedAnswer>(request.NM);
    // Once the server has issued the file the code is used up: whatever can
    // keep it from being stored fails now, before asking.
    try {
        answer->Prepare();
    } catch (...) {
        outcome.refusal = std::current_exception();
        return outcome;
    }
    if (EndingHasBegun())
        return outcome;  // a signal came while the file was made ready: the code stays unused
    outcome.sent = true;
    outcome.exchange = Exchange(request, transport);
    if (outcome.exchange.kind == ExchangeOutcome::Kind::Accepted) {
        answer->Store(std::move(outcome.exchange.bytes));
        outcome.answer = answer;
    }
    return outcome;
}
