#include "exchange/Envelope.h"

#include "codepage/CodePage.h"
#include "uRsa/Base64.h"
#include "uSafeObj/Errors.h"

std::u16string RequestJson(const RegistrationRequest& request)
{
    return FormatMessage(u"{\"ID\":\"%s\",\"NM\":\"%s\",\"MO\":\"%s\",\"CO\":\"%s\"}",
                         {request.ID, request.NM, request.MO, request.CO});
}

std::string BuildEnvelope(const RegistrationRequest& request)
{
    // The server only ever sees what the code page can hold.
    const std::u16string json = codepage::Widen(codepage::Narrow(RequestJson(request)));
    return "{\"DATA\":\"" + Base64Encode(codepage::ToUtf8(json)) + "\"}";
}
