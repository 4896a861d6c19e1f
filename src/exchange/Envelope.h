#pragma once

#include <string>

struct RegistrationRequest {
    std::u16string ID;  // hardware key ID
    std::u16string NM;  // venue name
    std::u16string MO;  // registrant's mobile number
    std::u16string CO;  // verification code; empty when asking for one
};

// The request JSON: the fields as typed, not trimmed, escaped as JSON requires
// ("\"", "\\", "\u00XX" for control characters).
std::u16string RequestJson(const RegistrationRequest& request);

// {"DATA":"<Base64 of the UTF-8 request JSON after the code-page round trip>"}
std::string BuildEnvelope(const RegistrationRequest& request);
