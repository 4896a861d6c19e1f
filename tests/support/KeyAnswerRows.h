/*
 * Builds a table of scripted key runtime results, each a status and raw answer bytes paired with
 * the ID a reader must extract, so that different XML parsers are held to one behaviour. An empty
 * ID is expected for a runtime error, malformed XML, a missing hasp or a document type
 * declaration. The other rows settle which element counts and how its bytes are decoded.
 */
#pragma once
// Answers of the key runtime and the ID each must give, read on every
// platform by that platform's XML component.

#include <string>
#include <vector>

struct KeyAnswerRow {
    const char* name;
    // Nonzero is a failure: the row with 7 expects no ID.
    int status;  // the runtime's
    // Raw bytes, not always in the encoding the XML declares: one row says UTF-8 and another
    // ISO-8859-1, yet both hold CP936 bytes and expect Chinese characters.
    std::string answer;
    std::u16string id;
};

// Ten entities, each ten of the one before: 10^9 copies if expanded.
inline std::string BillionLaughs()
{
    std::string text = R"(<?xml version="1.0"?><!DOCTYPE haspscope [<!ENTITY lol0 "lol">)";
    for (int i = 1; i <= 9; ++i) {
        // For i = 2 this defines lol2 as ten references to lol1, which makes 100 copies of lol0.
        text += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            text += "&lol" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    // The last entity is used in both the attribute and the element text, so expanding either
    // would turn less than a kilobyte into 3 billion characters.
    return text + R"(]><haspscope><hasp id="&lol9;">&lol9;</hasp></haspscope>)";
}

inline std::vector<KeyAnswerRow> KeyAnswerRows()
{
    // With two keys the first in the document wins, so 111 is expected and 222 ignored. A hasp
    // counts only directly under a haspscope, which need not be the root.
    return {
        {"two keys", 0,
         R"(<?xml version="1.0" encoding="UTF-8" ?><haspscope><hasp id="111" /><hasp id="222" /></haspscope>)", u"111"},
        {"no key", 0, R"(<?xml version="1.0" encoding="UTF-8" ?><haspscope/>)", u""},
        {"malformed", 0, R"(<haspscope><hasp id="1"></haspscope>)", u""},
        {"not XML at all", 0, "", u""},
        {"runtime error", 7, "", u""},
        {"hasp without id", 0, "<haspscope><hasp/></haspscope>", u""},
        {"ID in the code page", 0, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><haspscope><hasp id=\"\xB3\xA1\xCB\xF9\"/></haspscope>",
         u"场所"},
        {"hasp not under haspscope", 0, R"(<haspscope><x><hasp id="1"/></x></haspscope>)", u""},
        {"haspscope anywhere", 0, R"(<r><haspscope><hasp id="9"/></haspscope></r>)", u"9"},
        {"predefined entities and character references", 0, R"(<haspscope><hasp id="a&amp;b&#x4E2D;"/></haspscope>)", u"a&b中"},
        {"declaration says another encoding", 0, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><haspscope><hasp id=\"\xD6\xD0\"/></haspscope>", u"中"},
        // Not well-formed: no ID, whatever a lenient parser would find.
        {"duplicate attribute", 0, R"(<haspscope><hasp id="1" id="2"/></haspscope>)", u""},
        {"second root element", 0, R"(<haspscope><hasp id="1"/></haspscope><haspscope/>)", u""},
        {"undefined entity", 0, R"(<haspscope><hasp id="&key;"/></haspscope>)", u""},
        {"text after the root", 0, R"(<haspscope><hasp id="1"/></haspscope>tail)", u""},
        {"space before the declaration", 0, R"( <?xml version="1.0"?><haspscope><hasp id="1"/></haspscope>)", u""},
        {"unclosed element", 0, R"(<haspscope><hasp id="1"></haspscope>)", u""},
        // Entities beyond the predefined ones are never expanded.
        {"declared entity", 0, R"(<!DOCTYPE haspscope [<!ENTITY k "7">]><haspscope><hasp id="&k;"/></haspscope>)", u""},
        {"billion laughs", 0, BillionLaughs(), u""},
        {"external entity", 0, R"(<!DOCTYPE haspscope [<!ENTITY k SYSTEM "file:///etc/hostname">]><haspscope><hasp id="&k;"/></haspscope>)", u""},
        {"document type alone", 0, R"(<!DOCTYPE haspscope><haspscope><hasp id="1"/></haspscope>)", u""},
    };
}
