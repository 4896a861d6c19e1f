#include "hasp_unit/KeyId.h"

#include <cstring>

#include "codepage/CodePage.h"
#include "hasp_unit/KeyAnswer.h"
#include "hasp_unit/VendorCode.h"

namespace {

constexpr const char* kScope = R"(<?xml version="1.0" encoding="UTF-8" ?><haspscope/>)";
constexpr const char* kFormat =
    R"(<?xml version="1.0" encoding="UTF-8" ?> <haspformat root="haspscope"> <hasp> <attribute name="id" /> </hasp> </haspformat>)";

// Hands the information back to the runtime exactly once, on every way out.
class InfoHandle {
public:
    explicit InfoHandle(IKeyRuntime& runtime) : runtime_(runtime) {}
    InfoHandle(const InfoHandle&) = delete;
    InfoHandle& operator=(const InfoHandle&) = delete;
    ~InfoHandle() { runtime_.Free(info_); }
    char** Out() { return &info_; }
    const char* Get() const { return info_; }

private:
    IKeyRuntime& runtime_;
    char* info_ = nullptr;
};

}  // namespace

std::u16string ReadKeyId(IKeyRuntime& runtime)
{
    InfoHandle info(runtime);
    {
        const VendorCodeBuffer vendorCode;  // wiped as soon as the runtime has it
        if (runtime.GetInfo(kScope, kFormat, vendorCode.c_str(), info.Out()) != 0 || !info.Get())
            return {};
    }

    // Real answers are a few hundred bytes; a huge one would cost seconds and
    // gigabytes to read.
    constexpr std::size_t kMaxAnswer = 1u << 20;
    if (::strnlen(info.Get(), kMaxAnswer + 1) > kMaxAnswer)
        return {};

    // The bytes are in the code page whatever the XML declaration says, so the
    // reader gets them already decoded.
    return FirstKeyIdAttribute(codepage::Widen(info.Get()));
}
