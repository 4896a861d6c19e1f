#pragma once
// Keeps the server's accepted answer as the venue's registration file.

#include <string>
#include <string_view>

#include "uSafeObj/SafeObject.h"

// The answer's bytes in the code page, as they go to the file.
class TMemoryStream : public TObject {
public:
    std::string bytes;
};

inline constexpr char16_t kRegistrationFolder[] = u"注册文件";

// Checks, before anything is asked of the server, that the venue's file can
// be created: the folder exists or is made, belongs to this user (or root),
// the name stays inside it, any subfolder exists, every component fits the
// file system and a file name is left. Throws EFCreateError otherwise.
void CheckRegistrationFile(const std::u16string& venueName);

// Writes "注册文件/<venueName>.dat" under the working directory, creating the
// folder when missing, with exactly the answer's bytes. The file is replaced
// whole or not at all: the new content goes to a temporary file that is synced
// and then renamed over the old one. The same checks as above apply.
// The in-memory stream stays in `streamGuard` for the caller's scope.
// Throws EFCreateError (cannot create) or EWriteError (no progress writing).
void StoreRegistrationFile(const std::u16string& venueName, std::string_view answerBytes, SafeGuard& streamGuard);
