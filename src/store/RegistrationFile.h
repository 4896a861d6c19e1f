#pragma once
// Keeps the server's accepted answer as the venue's registration file.
//
// Once the server has issued a file the verification code is used up, so
// everything that can fail before the answer is done before the request: the
// folder is opened and checked, and the temporary file that will become the
// registration file is created. After the answer the store only writes,
// syncs and renames it; if that fails, the answer is kept in a recovery file.

#include <memory>
#include <string>
#include <string_view>

#include "exchange/Transport.h"
#include "platform/FileDescriptor.h"
#include "uSafeObj/SafeObject.h"

// The answer's bytes in the code page, as they go to the file.
class TMemoryStream : public TObject {
public:
    std::string bytes;
};

inline constexpr char16_t kRegistrationFolder[] = u"注册文件";

// Neither the store nor the recovery copy could keep an issued file: its
// bytes travel with the error to whoever can still keep them (the window).
class EAnswerNotKept : public Exception {
public:
    EAnswerNotKept(std::u16string message, std::shared_ptr<std::string> answer)
        : Exception(std::move(message)), answer_(std::move(answer))
    {
    }
    const std::shared_ptr<std::string>& Answer() const noexcept { return answer_; }

private:
    std::shared_ptr<std::string> answer_;
};

// The folder the file is made in, as each system holds it: defined by the
// system's own part (RegistrationFile_unix.cpp, RegistrationFile_win.cpp).
struct PlatformFile;
// Each system's file makes and unmakes its own, where the type is whole.
struct PlatformFileDeleter {
    void operator()(PlatformFile* file) const noexcept;
};

// A registration file made ready before the request: "注册文件/<venue>.dat"
// under the working directory, its folder opened once and checked, and an
// empty temporary file in that folder. Dropped unstored, the temporary goes.
class PendingRegistrationFile {
public:
    // Every check that can be made before asking the server: the folder is
    // made when missing, belongs to this user (or root), the name stays
    // inside it through real subfolders (no links), every component fits the
    // file system, nothing but a regular file stands at the name, and in a
    // sticky folder that file is one this user may replace. Temporary files
    // left by stores that died are removed, and room for `room` bytes is
    // taken on the disk (a full disk says so now). Throws EFCreateError.
    explicit PendingRegistrationFile(const std::u16string& venueName, std::size_t room = kLargestAnswerBytes);
    ~PendingRegistrationFile();
    PendingRegistrationFile(const PendingRegistrationFile&) = delete;
    PendingRegistrationFile& operator=(const PendingRegistrationFile&) = delete;

    // Writes the answer's bytes, syncs them and puts the file in place of any
    // earlier one, which is replaced whole or not at all and whose mode,
    // group and access control list the new file keeps. The bytes move into
    // the in-memory stream, which stays in `streamGuard` for the caller's
    // scope. Whatever fails on the way (the disk, the rename, memory), the
    // bytes go to a recovery file first and the error says where they are;
    // when that fails too, the error is EAnswerNotKept and carries them.
    void Store(std::string&& answerBytes, SafeGuard& streamGuard);
    // The same without the recovery file and the line on record: throws what failed.
    void Place(std::string_view bytes);

    const std::u16string& FullPath() const { return fullPath_; }
    const std::string& TemporaryName() const { return temporaryName_; }

private:
    // The unstored temporary goes; the platform's part.
    void RemoveTemporary() noexcept;
    // Every check and the temporary, before the request: one order of steps,
    // each the platform's (StoreSteps.h).
    void Prepare();
    // The platform's part: writing, syncing and putting the file in place.
    void PutInPlace(std::string_view bytes);

    std::u16string venueName_;
    std::size_t room_;
    std::u16string fullPath_;
    std::unique_ptr<PlatformFile, PlatformFileDeleter> platform_;
    std::string fileName_;
    FileDescriptor temporary_;
    std::string temporaryName_;  // empty once renamed into place
};

