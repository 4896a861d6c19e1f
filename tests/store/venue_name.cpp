// The venue name's rules of both systems, as rows: what each splits into
// subfolders and a file name, and what each refuses before asking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage/CodePage.h"
#include "store/VenueName.h"

namespace {

constexpr NameRules U = NameRules::Unix;
constexpr NameRules W = NameRules::Windows;
using enum NameRefusal;

const char* Shown(NameRefusal refusal)
{
    switch (refusal) {
    case None: return "none";
    case AccessDenied: return "access denied";
    case InvalidName: return "invalid name";
    case NotAWindowsName: return "not a Windows name";
    case TooLong: return "too long";
    }
    return "?";
}

struct Row {
    NameRules rules;
    std::u16string name;
    NameRefusal refusal;
    std::vector<std::u16string> subfolders = {};
    std::u16string fileName = u"";
};

const Row kRows[] = {
    // Both systems: the subfolders on the way, and nothing out of the folder.
    {U, u"一号店", None, {}, u"一号店"},
    {W, u"一号店", None, {}, u"一号店"},
    {U, u"sub/v", None, {u"sub"}, u"v"},
    {W, u"sub/v", None, {u"sub"}, u"v"},
    {W, u"sub\\v", None, {u"sub"}, u"v"},
    {U, u"a//./b/v", None, {u"a", u"b"}, u"v"},
    {W, u"a\\\\.\\b/v", None, {u"a", u"b"}, u"v"},
    {U, u"..v", None, {}, u"..v"},
    {W, u"..v", None, {}, u"..v"},
    {U, u"../x", AccessDenied},
    {W, u"..\\x", AccessDenied},
    {U, u"a/../../b", AccessDenied},
    {W, u"sub\\..\\..\\escape", AccessDenied},
    {U, u"..", AccessDenied},
    {W, u"..", AccessDenied},
    {U, u"sub/", InvalidName},  // no file name left, only ".dat"
    {W, u"sub\\", InvalidName},
    {U, u"", InvalidName},
    {W, u"", InvalidName},
    {W, u"\\", InvalidName},  // no file name before being rooted
    // Unix: '\' is a character, a leading '/' an empty part; a NUL ends
    // the name early, whatever follows it.
    {U, u"a\\b", None, {}, u"a\\b"},
    {U, u"/v", None, {}, u"v"},
    {U, std::u16string(u"v\0/../../x", 10), InvalidName},
    {U, u"店:2 ?*|<>\t.", None, {}, u"店:2 ?*|<>\t."},  // the file system's to refuse, or not
    {U, std::u16string(300, u'场'), None, {}, std::u16string(300, u'场')},
    // Windows: a rooted name leads out of the folder.
    {W, u"\\rooted", AccessDenied},
    {W, u"/rooted", AccessDenied},
    {W, u"\\\\server\\share\\x", AccessDenied},
    // Windows: what no Windows folder holds, anywhere on the way.
    {W, u"店:2", NotAWindowsName},
    {W, u"q?x", NotAWindowsName},
    {W, u"a*b", NotAWindowsName},
    {W, u"a|b", NotAWindowsName},
    {W, u"a\"b", NotAWindowsName},
    {W, u"a<b>", NotAWindowsName},
    {W, u"tab\tx", NotAWindowsName},
    {W, std::u16string(u"a\0b", 3), NotAWindowsName},
    {W, u"dot.", NotAWindowsName},
    {W, u"space ", NotAWindowsName},
    {W, u".", NotAWindowsName},
    {W, u"sub.\\v", NotAWindowsName},
    {W, u"sub\\CON", NotAWindowsName},
    {W, u"CON", NotAWindowsName},
    {W, u"nul", NotAWindowsName},
    {W, u"Com1", NotAWindowsName},
    {W, u"LPT9", NotAWindowsName},
    {W, u"COM\u00B9", NotAWindowsName},
    {W, u"aux.old", NotAWindowsName},
    {W, u"con .txt", NotAWindowsName},
    {W, u"CONIN$", NotAWindowsName},
    {W, u"conout$.dat", NotAWindowsName},
    {W, u"COM10", None, {}, u"COM10"},
    {W, u"CONSOLE", None, {}, u"CONSOLE"},
    {W, u"NUL\\x", NotAWindowsName},
    // Windows: 255 UTF-16 units a part, the last one's ".dat" counted.
    {W, std::u16string(251, u'场'), None, {}, std::u16string(251, u'场')},
    {W, std::u16string(252, u'场'), TooLong},
    {W, std::u16string(255, u'a') + u"\\v", None, {std::u16string(255, u'a')}, u"v"},
    {W, std::u16string(256, u'a') + u"\\v", TooLong},
    {W, std::u16string(300, u'a') + u"\\q?", TooLong},  // the first part found wrong is the one said
    {W, u"q?\\" + std::u16string(300, u'a'), NotAWindowsName},
};

TEST(VenueName, EachSystemsRules)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE((row.rules == U ? "Unix: " : "Windows: ") + codepage::ToUtf8(row.name));
        const VenueNameParts parts = SplitVenueName(row.name, row.rules);
        EXPECT_STREQ(Shown(parts.refusal), Shown(row.refusal));
        EXPECT_EQ(parts.subfolders, row.subfolders);
        EXPECT_EQ(parts.fileName, row.fileName);
    }
}

}  // namespace
