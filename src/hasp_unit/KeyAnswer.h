#pragma once

#include <string>

// The "id" attribute of the first hasp element under a haspscope element of
// the key runtime's answer (//haspscope/hasp, in document order), already
// decoded from the code page; empty when the answer is not well-formed XML,
// carries a document type (whose entities could multiply text or reach
// files), or has no such attribute. Throws only when the XML component itself
// fails. libxml2 reads it; on Windows, the platform's own XML DOM.
std::u16string FirstKeyIdAttribute(const std::u16string& answer);
