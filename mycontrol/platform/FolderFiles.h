#pragma once
// Files made by name inside a folder that was opened and checked once, and
// the platform's words for what went wrong. The folder is given as held open
// (`folder`) and by its path (without a trailing separator): Unix works
// relative to the descriptor; Windows, which has no such call, by path, the
// folder being held so that it cannot be renamed or removed meanwhile. A
// folder that is not open means the path alone.
//
// On failure the descriptor is not open and `error` holds the platform's code
// (errno; on Windows GetLastError()), which ErrorText() words.

#include <string>

#include "platform/FileDescriptor.h"

// The separator between a folder and a name in the paths the program shows.
extern const char kPathSeparator;

// For appending, made when missing: a regular file only, never through a
// link, never waiting (a FIFO at the name).
FileDescriptor OpenForAppend(const FileDescriptor& folder, const std::string& folderPath, const std::string& name,
                             int& error) noexcept;

// Made new, never an existing one; readable by this user alone when `ownerOnly`.
FileDescriptor CreateNewFile(const FileDescriptor& folder, const std::string& folderPath, const std::string& name,
                             bool ownerOnly, int& error) noexcept;

// The file's bytes reach the disk; false with `error` set when they cannot.
bool SyncToDisk(const FileDescriptor& file, int& error) noexcept;

// The same for a file another library opened (its C library descriptor); -1,
// where that library keeps no such descriptor, has nothing to sync here.
bool SyncHandleToDisk(int handle, int& error) noexcept;

void RemoveFile(const FileDescriptor& folder, const std::string& folderPath, const std::string& name) noexcept;

// The error was "that name exists already".
bool IsAlreadyExists(int error) noexcept;
// The folder refuses files of this user's: no right, read-only, or gone.
bool IsFolderRefusal(int error) noexcept;

// The platform's text for `error`, without a final full stop.
std::u16string ErrorText(int error);
