#pragma once
// Another implementation of Windows code page 936 to check the program's
// table against: ICU's windows-936 on Linux, Windows' own on Windows.

#include <string>

// The one character `bytes` (one or two bytes) decodes to; false when the
// reference holds no character for them.
bool ReferenceDecode936(const std::string& bytes, char16_t& character);
