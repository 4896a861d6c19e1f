#include "exchange/Exchange.h"

#include "codepage/CodePage.h"
#include "exchange/AnswerReader.h"
#include "exchange/AnswerText.h"
#include "exchange/RegistrationEndpoint.h"
#include "uRsa/Base64.h"
#include "uSafeObj/LogWriter.h"
#include "uSafeObj/SafeObject.h"

std::string ServiceEndpoint()
{
    return REGISTRATION_ENDPOINT;
}

void PrepareExchange(ITransport& transport)
{
    transport.Prepare();
    (void)Base64Encode({});  // loads libcrypto
}

void ReportExchangeFailure(const std::string& endpoint, const std::string& reason) noexcept
{
    try {
        Report(codepage::FromUtf8(endpoint + ": " + reason));
    } catch (...) {
        // Reporting must never turn a failed exchange into another error.
    }
}

ExchangeOutcome Exchange(const RegistrationRequest& request, ITransport& transport)
{
    const std::string endpoint = ServiceEndpoint();
    std::optional<std::string> answer = transport.Post(endpoint, BuildEnvelope(request));
    if (!answer) {
        const std::string reason = transport.FailureReason();
        ReportExchangeFailure(endpoint, reason.empty() ? "no answer" : reason);
        return {ExchangeOutcome::Kind::NoAnswer, {}, {}};
    }
    answer->resize(std::char_traits<char>::length(answer->c_str()));  // a C string: it ends at its first NUL
    if (answer->empty()) {
        ReportExchangeFailure(endpoint, "empty answer");
        return {ExchangeOutcome::Kind::NoAnswer, {}, {}};
    }

    // The bytes are read as they came, without a widened copy of the whole
    // answer; the document keeps them until they are handed back.
    SafeGuard guard;
    answer::AnswerDocument* document = nullptr;
    answer::ReadError error;
    GuardObject(answer::ReadAnswer(std::move(*answer), &error).release(), document, guard);
    if (!document) {
        ReportExchangeFailure(endpoint, "answer is not readable JSON at offset " + std::to_string(error.offset));
        return {ExchangeOutcome::Kind::Unreadable, {}, {}};
    }

    const answer::Value code = answer::Field(document->Root(), u"EC");
    if (!code)
        throw Exception(u"注册服务器的应答中没有 EC");
    if (answer::IsZero(code))
        return {ExchangeOutcome::Kind::Accepted, {}, document->TakeBytes()};
    return {ExchangeOutcome::Kind::Refused, answer::MessageText(answer::Field(document->Root(), u"EM")), {}};
}
