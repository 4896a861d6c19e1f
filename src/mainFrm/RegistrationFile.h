#pragma once
// Keeps the server's accepted answer as the venue's registration file.

#include <string>

#include "uSafeObj/SafeObject.h"

// The answer's bytes in the code page, as they go to the file.
class TMemoryStream : public TObject {
public:
    std::string bytes;
};

inline constexpr char16_t kRegistrationFolder[] = u"注册文件";

// Writes "注册文件/<venueName>.dat" under the working directory, creating the
// folder when missing. The file is replaced whole or not at all: the new
// content goes to a temporary file that is synced and then renamed over the
// old one. A venue name that would lead outside the folder is refused.
// The in-memory stream stays in `streamGuard` for the caller's scope.
// Throws EFCreateError (cannot create) or EWriteError (no progress writing).
void StoreRegistrationFile(const std::u16string& venueName, const std::u16string& answerText,
                           SafeGuard& streamGuard);
