#pragma once
// The one 8-bit code page of the program, Windows code page 936 exactly (the
// server was built for Windows clients), and UTF-8. Every 8-bit text that
// enters or leaves the program goes through here.

#include <string>
#include <string_view>

namespace codepage {

inline constexpr const char* kSystemCodePage = "windows-936";

// UTF-16 -> system code page. Never fails: a character the code page lacks
// becomes its Windows best fit where it has one, otherwise "?".
std::string Narrow(std::u16string_view text);

// The first character of `text` that Narrow would turn into "?" because the
// code page has neither it nor a best fit (one code unit, or a surrogate
// pair); empty when every character can be sent.
std::u16string FirstUnsendable(std::u16string_view text);

// System code page -> UTF-16. A byte that does not start a valid character
// becomes U+FFFD, and decoding goes on with the next byte.
std::u16string Widen(std::string_view bytes);

// UTF-16 <-> UTF-8; a lone surrogate or a malformed UTF-8 sequence becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view bytes);

}  // namespace codepage
