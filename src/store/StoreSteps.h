#pragma once
// What the store's platform files (RegistrationFile_unix.cpp, _win.cpp) share
// with its common part.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileDescriptor.h"
#include "store/VenueName.h"

class PendingRegistrationFile;
struct PlatformFile;

// "Cannot create file "<path>". <the platform's text for error>"
[[noreturn]] void CannotCreate(const std::u16string& fullPath, int error);
// The same with a reason in words.
[[noreturn]] void CannotCreateBecause(const std::u16string& fullPath, const std::u16string& reason);
// The same for a name that the folder's file system does not take.
[[noreturn]] void NameRefusedByFileSystem(const std::u16string& fullPath);

// The working directory with a trailing separator, as shown to the operator.
std::u16string WorkingDirectory();
unsigned long CurrentProcessId();

// A new name for the store's temporary file, and whether a name is one.
std::string UniqueTemporaryName();
bool IsTemporaryName(std::string_view name);
// A temporary older than this whose store cannot be seen holding it was left
// by a store that died: the longest exchange (30 s) and a wide margin.
inline constexpr long kLeftoverAgeSeconds = 10 * 60;

// Whether a temporary of the store's own form was left by a store that
// died, and so is removed and its room given back. A store holds its lock
// from the moment it makes the file. Where the folder's locks reach every
// store that may use it (a local file system), a temporary that nobody holds
// is a dead store's at once. Where they may not (a network share, a FUSE
// mount, another machine's store through it), an unheld lock proves
// nothing: only age does. Windows' only lock on a file is its sharing,
// which a store lets go of when it closes the written file for the replace:
// there too, only age.
bool IsLeftover(bool heldByAStore, bool locksReachEveryStore, long long ageSeconds);

// A full disk's reason, with the room asked for and what the disk has free
// (when it tells): "<system text> (16.0 MiB needed, 12.0 MiB free)".
std::u16string NoRoomReason(const std::u16string& systemText, unsigned long long needed,
                            std::optional<unsigned long long> free);

// The answer's bytes written whole to the temporary (or as a test's seam fails them).
bool WriteAnswer(int fd, std::string_view bytes);

// The steps of PendingRegistrationFile::Prepare(), in its order, each taken
// with the system's own calls. Each refuses by throwing EFCreateError for
// `fullPath`; `fileName` ends in ".dat".

// A new, empty PlatformFile of this system's.
PlatformFile* NewPlatformFile();

// Which system's rules the venue name follows here.
extern const NameRules kSystemNameRules;
// A refused name, in the system's own error.
[[noreturn]] void RefuseName(const std::u16string& fullPath, NameRefusal refusal);
// 注册文件 under the working directory, made when missing, opened and checked.
void OpenRegistrationFolder(PlatformFile& file, const std::u16string& fullPath);
// One subfolder down, opened as it stands (never through a link) and checked.
void EnterSubfolder(PlatformFile& file, const std::u16string& fullPath, const std::u16string& subfolder);
// What stands at the name is a file the store may replace; whether anything does.
bool CheckTarget(PlatformFile& file, const std::u16string& fullPath, const std::u16string& fileName);
// The folder's file system holds a name like the file's (when none stands there yet).
void ProbeName(PlatformFile& file, const std::u16string& fullPath, const std::u16string& fileName);
// The temporaries of stores that died, removed.
void RemoveLeftovers(PlatformFile& file);
// The store's own temporary, made new and held; `temporaryName` says it, and
// stays empty when it could not be made.
FileDescriptor MakeTemporary(PlatformFile& file, const std::u16string& fullPath, std::string& temporaryName);
// Room for `room` bytes, taken by the temporary now; without it the temporary goes.
void TakeRoom(PlatformFile& file, const std::u16string& fullPath, FileDescriptor& temporary,
              std::string& temporaryName, std::size_t room);
