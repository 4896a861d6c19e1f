#pragma once
// The venue name is operator input that becomes a path: it may name an
// existing subfolder of the registration folder but never lead out of it.
// Its rules, apart from any file system, so that both systems' are tested
// anywhere.

#include <string>
#include <string_view>
#include <vector>

// Whose rules: Unix splits on '/' and leaves which names a folder holds to
// its file system; Windows splits on '\' and '/' and refuses what no
// Windows folder holds.
enum class NameRules { Unix, Windows };

// Why a name is refused. Each system's store says it with its own code.
enum class NameRefusal {
    None,
    AccessDenied,     // a ".." part, or on Windows a rooted name: out of the folder
    InvalidName,      // no file name left (only ".dat"), or on Unix a NUL
    NotAWindowsName,  // a part that no Windows folder holds
    TooLong,          // a part over 255 UTF-16 units, ".dat" counted on the last
};

struct VenueNameParts {
    NameRefusal refusal = NameRefusal::None;
    // The subfolders on the way, empty and "." parts left out.
    std::vector<std::u16string> subfolders;
    // The registration file's name before ".dat".
    std::u16string fileName;
};

VenueNameParts SplitVenueName(std::u16string_view name, NameRules rules);
