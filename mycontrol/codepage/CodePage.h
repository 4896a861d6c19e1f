#pragma once
// The one 8-bit code page of the program (CP936 / GBK on Linux) and UTF-8.
// Every 8-bit text that enters or leaves the program goes through here.

#include <string>
#include <string_view>

namespace codepage {

inline constexpr const char* kSystemCodePage = "CP936";

// UTF-16 -> system code page. Never fails: a character the code page lacks
// becomes a one-character best fit where iconv knows one, otherwise "?".
std::string Narrow(std::u16string_view text);

// System code page -> UTF-16. A byte sequence that is not valid in the code
// page becomes U+FFFD, one per byte that could not be decoded.
std::u16string Widen(std::string_view bytes);

// UTF-16 <-> UTF-8; a lone surrogate or a malformed UTF-8 sequence becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view bytes);

}  // namespace codepage
