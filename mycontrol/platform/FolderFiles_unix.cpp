/*
 * Opens, creates and removes files relative to a directory descriptor, or by the folder's path
 * when none is open; two helpers make that choice and must agree. Failures come back as errno
 * values, which the predicates sort and the C library's locale text words.
 */
#include "platform/FolderFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage/LocaleText.h"

const char kPathSeparator = '/';

namespace {

int Base(const FileDescriptor& folder)
{
    return folder.get() >= 0 ? folder.get() : AT_FDCWD;
}

std::string At(const FileDescriptor& folder, const std::string& folderPath, const std::string& name)
{
    // Without an open folder, "/tmp/log" and "a.txt" give "/tmp/log/a.txt", and AT_FDCWD matters
    // only if that path is relative.
    return folder.get() >= 0 ? name : folderPath + kPathSeparator + name;
}

}  // namespace

FileDescriptor OpenForAppend(const FileDescriptor& folder, const std::string& folderPath, const std::string& name,
                             int& error) noexcept
{
    try {
        FileDescriptor file(::openat(Base(folder), At(folder, folderPath, name).c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
        // Also set on success, when errno may be stale: judge by the descriptor, not by this
        // value.
        error = errno;
        struct stat info {};
        // O_NONBLOCK keeps a FIFO from blocking the open; one that has a reader still opens and is
        // turned away here. Returning closes the descriptor.
        if (file.get() >= 0 && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
            error = EINVAL;
            return FileDescriptor();
        }
        return file;
    } catch (...) {
        error = ENOMEM;
        return FileDescriptor();
    }
}

FileDescriptor CreateNewFile(const FileDescriptor& folder, const std::string& folderPath, const std::string& name,
                             bool ownerOnly, int& error) noexcept
{
    try {
        // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, which
        // IsAlreadyExists recognises.
        FileDescriptor file(::openat(Base(folder), At(folder, folderPath, name).c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666));
        error = errno;
        return file;
    } catch (...) {
        error = ENOMEM;
        return FileDescriptor();
    }
}

bool SyncToDisk(const FileDescriptor& file, int& error) noexcept
{
    if (::fsync(file.get()) == 0)
        return true;
    error = errno;
    return false;
}

bool SyncHandleToDisk(int handle, int& error) noexcept
{
    if (handle < 0 || ::fsync(handle) == 0)
        return true;
    error = errno;
    return false;
}

void RemoveFile(const FileDescriptor& folder, const std::string& folderPath, const std::string& name) noexcept
{
    try {
        ::unlinkat(Base(folder), At(folder, folderPath, name).c_str(), 0);
    } catch (...) {
    }
}

bool IsAlreadyExists(int error) noexcept
{
    return error == EEXIST;
}

bool IsFolderRefusal(int error) noexcept
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENOENT;
}

std::u16string ErrorText(int error)
{
    return codepage::SystemErrorText(error);
}
