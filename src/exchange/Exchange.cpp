#include "exchange/Exchange.h"

#include "codepage/CodePage.h"
#include "exchange/AnswerReader.h"
#include "exchange/AnswerText.h"
#include "uSafeObj/SafeObject.h"

std::string ServiceEndpoint()
{
    return REGISTRATION_ENDPOINT;
}

ExchangeOutcome Exchange(const RegistrationRequest& request, ITransport& transport)
{
    std::string bytes = transport.Post(ServiceEndpoint(), BuildEnvelope(request)).value_or(std::string());
    bytes.resize(std::char_traits<char>::length(bytes.c_str()));  // the answer is a C string: it ends at its first NUL
    if (bytes.empty())
        return {ExchangeOutcome::Kind::NoAnswer, {}, {}};

    std::u16string text = codepage::Widen(bytes);
    SafeGuard guard;
    answer::AnswerDocument* document = nullptr;
    GuardObject(answer::ReadAnswer(text).release(), document, guard);
    if (!document)
        return {ExchangeOutcome::Kind::Unreadable, {}, {}};

    const answer::Value code = answer::Field(document->Root(), u"EC");
    if (!code)
        throw Exception(u"注册服务器的应答中没有 EC");
    if (answer::IsZero(code))
        return {ExchangeOutcome::Kind::Accepted, std::move(text), std::move(bytes)};
    return {ExchangeOutcome::Kind::Refused, answer::MessageText(answer::Field(document->Root(), u"EM")), {}};
}
