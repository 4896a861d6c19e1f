#pragma once
// The lenient JSON reader for the server's answers.

#include <memory>
#include <string_view>

#include "exchange/AnswerDocument.h"

namespace answer {

// Deeper nesting than this makes an answer unreadable.
inline constexpr int kMaxDepth = 1024;

// The document of the value at the start of `text`, or null when the text is
// unreadable. Never throws; what follows the first value is ignored.
std::unique_ptr<AnswerDocument> ReadAnswer(std::u16string_view text) noexcept;

// On an object: the first member named exactly `name`, or null. On any other
// value: the value itself. On null: null.
const Value* Field(const Value* value, std::u16string_view name) noexcept;

}  // namespace answer
