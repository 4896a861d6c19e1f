#include "hasp_unit/KeyId.h"

#include <cstring>
#include <pugixml.hpp>

#include "codepage/CodePage.h"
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
    if (runtime.GetInfo(kScope, kFormat, VendorCode(), info.Out()) != 0 || !info.Get())
        return {};

    // The bytes are in the code page whatever the XML declaration says, so the
    // parser gets them already decoded (as UTF-8, its own form).
    const std::string text = codepage::ToUtf8(codepage::Widen(info.Get()));
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        return {};
    const pugi::xpath_node key = document.select_node("//haspscope/hasp");
    if (!key)
        return {};
    return codepage::FromUtf8(key.node().attribute("id").value());
}
