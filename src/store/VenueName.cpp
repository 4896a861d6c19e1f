#include "store/VenueName.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace {

std::vector<std::u16string> Split(std::u16string_view text, NameRules rules)
{
    std::vector<std::u16string> parts(1);
    for (const char16_t c : text) {
        if (c == u'/' || (rules == NameRules::Windows && c == u'\\'))
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The device names Windows keeps in every folder, with any extension:
// "CON.dat" is the console, not a file.
bool IsReservedDeviceName(const std::u16string& part)
{
    std::u16string base = part.substr(0, part.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    for (char16_t& c : base)
        c = static_cast<char16_t>(std::towupper(c));
    static const std::u16string kNames[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    if (std::find(std::begin(kNames), std::end(kNames), base) != std::end(kNames))
        return true;
    return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) &&
           ((base[3] >= u'0' && base[3] <= u'9') || base[3] == u'\u00B9' || base[3] == u'\u00B2' ||
            base[3] == u'\u00B3');
}

bool WindowsHolds(const std::u16string& part)
{
    if (part.empty() || part.back() == u'.' || part.back() == u' ')
        return false;
    for (const char16_t c : part)
        if (c < 0x20 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos)
            return false;
    return !IsReservedDeviceName(part);
}

// Empty and "." parts on the way stay in the same folder.
bool Stays(const std::u16string& part)
{
    return part.empty() || part == u".";
}

VenueNameParts Refused(NameRefusal why)
{
    VenueNameParts parts;
    parts.refusal = why;
    return parts;
}

}  // namespace

VenueNameParts SplitVenueName(std::u16string_view name, NameRules rules)
{
    // On Unix a NUL would end the name early; Windows refuses it as a control character.
    if (rules == NameRules::Unix && name.find(u'\0') != std::u16string_view::npos)
        return Refused(NameRefusal::InvalidName);
    const std::vector<std::u16string> parts = Split(name, rules);
    if (std::find(parts.begin(), parts.end(), u"..") != parts.end())
        return Refused(NameRefusal::AccessDenied);
    if (parts.back().empty())
        return Refused(NameRefusal::InvalidName);
    if (rules == NameRules::Windows) {
        if (parts.front().empty() && parts.size() > 1)
            return Refused(NameRefusal::AccessDenied);  // a rooted name: "\x" or "\\server\x"
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            if (!last && Stays(parts[i]))
                continue;
            if (!WindowsHolds(parts[i]))
                return Refused(NameRefusal::NotAWindowsName);
            if (parts[i].size() + (last ? 4 : 0) > 255)
                return Refused(NameRefusal::TooLong);
        }
    }
    VenueNameParts result;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (!Stays(parts[i]))
            result.subfolders.push_back(parts[i]);
    result.fileName = parts.back();
    return result;
}
