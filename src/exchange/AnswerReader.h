#pragma once
// The lenient JSON reader for the server's answers.
//
// It reads every well-formed JSON text whose numbers fit 80 bits, and relaxes
// JSON in exactly these ways:
//   sign:          a number may start with "+" as well as "-"
//   zeros:         leading zeros are allowed ("007" is 7)
//   words:         true, false and null need no separator after them ("truex" is true)
//   commas:        between items and members a comma is optional, and one may
//                  stand before the closing bracket ("[1 2,]")
//   escapes:       an unknown escape is dropped with its backslash ("\q" is nothing)
//   short \u:      fewer than four hex digits are used when the closing quote
//                  follows ("\u41" is A)
//   space:         every code unit up to U+0020 counts as space, control characters included
//   controls:      control characters inside a text are taken as they are
//   after value:   anything after the first value is ignored ("{} xyz", "0abc")
// Deeper nesting than kMaxDepth, and numbers beyond 80 bits, are unreadable.
//
// The answer is read as the code page's bytes, with the same result as
// reading its widened text: the structure characters are ASCII, and a
// two-byte character is stepped over whole, so its second byte (which may be
// "\", "[", "]", "{" or "}") is never taken for structure; a byte that does
// not start a valid character reads as the one U+FFFD widening makes of it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "exchange/AnswerDocument.h"

namespace answer {

inline constexpr int kMaxDepth = 1024;

// Why a text is unreadable, grouped by kind.
enum class ReadCode {
    None,
    // what is there
    NoValue,             // no value starts here (also: the text is empty or only space)
    TooDeep,             // nesting beyond kMaxDepth
    TooLong,             // a text too long to index
    OutOfMemory,
    // numbers
    NumberMissDigits,    // a sign, ".", "e" or "E" without the digits that must follow
    NumberTooLarge,      // beyond the 80-bit range
    // texts
    TextUnterminated,    // no closing quotation mark
    EscapeInvalid,       // \u without a hex digit, or with a character that is not one
    // lists and objects
    ListUnterminated,
    ObjectUnterminated,
    CommaMisplaced,      // before the first element, or two in a row
    NameExpected,        // a member that does not start with a double-quoted name
    ColonExpected,
};

struct ReadError {
    ReadCode code = ReadCode::None;
    std::size_t offset = 0;  // in UTF-16 code units from the start of the (widened) text
};

// The document of the value at the start of the answer's code-page bytes, or
// null when they are unreadable (then `error`, if given, says why and where).
// The document keeps the bytes (AnswerDocument::TakeBytes gives them back).
// Never throws.
std::unique_ptr<AnswerDocument> ReadAnswer(std::string bytes, ReadError* error = nullptr) noexcept;

// The same reader over UTF-16 text (a copy is kept in the document).
std::unique_ptr<AnswerDocument> ReadAnswer(std::u16string_view text, ReadError* error = nullptr) noexcept;

// On an object: the first member named exactly `name`, or none. On any other
// value: the value itself. On none: none.
Value Field(Value value, std::u16string_view name) noexcept;

}  // namespace answer
