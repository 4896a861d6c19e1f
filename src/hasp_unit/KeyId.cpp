#include "hasp_unit/KeyId.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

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

struct XmlFree {
    void operator()(xmlParserCtxt* p) const noexcept { xmlFreeParserCtxt(p); }
    void operator()(xmlDoc* p) const noexcept { xmlFreeDoc(p); }
    void operator()(xmlXPathContext* p) const noexcept { xmlXPathFreeContext(p); }
    void operator()(xmlXPathObject* p) const noexcept { xmlXPathFreeObject(p); }
    void operator()(xmlChar* p) const noexcept { xmlFree(p); }
};
template <class T>
using XmlPtr = std::unique_ptr<T, XmlFree>;

// An answer that declares entities is refused outright: only the predefined
// ones are ever expanded, so no answer can make the parser multiply text.
void RefuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    xmlStopParser(static_cast<xmlParserCtxt*>(context));
}

// The answer as a document, or null when it is not well-formed XML.
XmlPtr<xmlDoc> Parse(const std::string& utf8)
{
    xmlInitParser();
    XmlPtr<xmlParserCtxt> context(xmlNewParserCtxt());
    if (!context)
        throw std::bad_alloc();
    context->sax->entityDecl = &RefuseEntityDeclaration;
    // The text is already decoded: the declaration's encoding is ignored.
    // No network, no entity substitution, no DTD loading, no messages on stderr.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
    XmlPtr<xmlDoc> document(xmlCtxtReadMemory(context.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr,
                                              "UTF-8", options));
    if (!document || !context->wellFormed || context->disableSAX)
        return nullptr;
    return document;
}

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
    // parser gets them already decoded (as UTF-8, its own form).
    const std::string text = codepage::ToUtf8(codepage::Widen(info.Get()));
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const XmlPtr<xmlDoc> document = Parse(text);
    if (!document)
        return {};
    const XmlPtr<xmlXPathContext> xpath(xmlXPathNewContext(document.get()));
    if (!xpath)
        throw std::bad_alloc();
    const XmlPtr<xmlXPathObject> found(xmlXPathEvalExpression(BAD_CAST "//haspscope/hasp", xpath.get()));
    if (!found || !found->nodesetval || found->nodesetval->nodeNr == 0)
        return {};
    // Document order: with several keys attached the first listed wins.
    const XmlPtr<xmlChar> id(xmlGetProp(found->nodesetval->nodeTab[0], BAD_CAST "id"));
    if (!id)
        return {};
    return codepage::FromUtf8(reinterpret_cast<const char*>(id.get()));
}
