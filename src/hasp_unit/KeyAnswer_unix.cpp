#include "hasp_unit/KeyAnswer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <climits>
#include <memory>
#include <new>

#include "codepage/CodePage.h"

namespace {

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

std::u16string FirstKeyIdAttribute(const std::u16string& answer)
{
    const std::string text = codepage::ToUtf8(answer);
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const XmlPtr<xmlDoc> document = Parse(text);
    if (!document || document->intSubset)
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
