// Any bytes as the server's answer: read the way the exchange reads them.

#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = codepage::Widen(bytes.c_str());  // the answer ends at its first NUL
    ReadError error;
    const auto document = ReadAnswer(text, &error);
    if (!document) {
        Check(error.code != ReadCode::None && error.offset <= text.size());
        return 0;
    }
    Check(error.code == ReadCode::None);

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
