#pragma once
// How answer values read as the result code and as the operator's message.

#include <string>
#include <string_view>

#include "exchange/AnswerDocument.h"

namespace answer {

// Whether a result code means success: a number equal to 0, the text "0", or false.
bool IsZero(Value value) noexcept;

// A number as the operator sees it: shortest form with at most 15 significant
// digits and the given decimal separator, exponent form past 15 integer digits
// or below 0.0001.
std::u16string FormatNumber(double value, std::u16string_view separator = u".");

// The message of a refused answer: a text as it is, a number formatted, a
// boolean as True or False; numbers take the locale's decimal separator.
// Anything else (missing, null, list, object) throws.
std::u16string MessageText(Value message);

}  // namespace answer
