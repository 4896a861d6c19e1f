// Any bytes as the server's answer: read the way the exchange reads them.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codepage/CodePage.h"
#include "exchange/AnswerReader.h"
#include "exchange/AnswerText.h"

using namespace answer;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A document's values in one line, to compare the two readings.
std::u16string Dump(Value v)
{
    switch (v.kind()) {
    case Kind::Number: {
        const long double n = v.number();
        return std::u16string(reinterpret_cast<const char16_t*>(&n), 5);
    }
    case Kind::Text: return u"\"" + v.text() + u"\"";
    case Kind::Boolean: return v.boolean() ? u"t" : u"f";
    case Kind::Null: return u"n";
    case Kind::List: {
        std::u16string out = u"[";
        for (const Value item : v.items())
            out += Dump(item) + u",";
        return out + u"]";
    }
    case Kind::Object: {
        std::u16string out = u"{";
        for (const Member& m : v.members())
            out += u"\"" + m.name + u"\":" + Dump(m.value) + u",";
        return out + u"}";
    }
    }
    return u"?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The answer ends at its first NUL; it is read as its bytes, as the
    // exchange reads it, and must read exactly as its widened text does.
    const std::string bytes(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const std::u16string text = codepage::Widen(bytes);
    ReadError error;
    const auto document = ReadAnswer(bytes, &error);
    ReadError wideError;
    const auto wide = ReadAnswer(text, &wideError);
    Check(error.code == wideError.code && error.offset == wideError.offset);
    Check(!document == !wide);
    if (!document) {
        Check(error.code != ReadCode::None && error.offset <= text.size());
        return 0;
    }
    Check(error.code == ReadCode::None);
    Check(Dump(document->Root()) == Dump(wide->Root()));

    const Value root = document->Root();
    const Value code = Field(root, u"EC");
    if (root.kind() != Kind::Object) {
        Check(code == root);
    } else if (code) {
        // The first member of that name, and no earlier one.
        bool seen = false;
        for (const Member& member : root.members()) {
            if (member.name == u"EC") {
                Check(member.value == code);
                seen = true;
                break;
            }
        }
        Check(seen);
    }
    if (code) {
        IsZero(code);
        try {
            MessageText(Field(root, u"EM"));
        } catch (const Exception&) {
            // a message that is no text: reported to the operator, not a fault
        }
    }
    return 0;
}
