#include "hasp_unit/KeyRuntimeLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/ExecutableFolder.h"
#include "platform/FileDescriptor.h"

namespace {

// Nobody but this user or root can have put it there or changed it.
bool Trusted(const struct stat& info)
{
    return (info.st_uid == ::geteuid() || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A runtime named by its path is loaded only when it and its folder are
// trusted, and then through the descriptor that was checked, so it cannot be
// swapped between the check and the load. Anything else: not loaded.
SharedLibrary LoadChecked(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
    const FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 || !Trusted(info))
        return {};
    const FileDescriptor file(::openat(folder.get(), path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || !Trusted(info))
        return {};
    return SharedLibrary("/proc/self/fd/" + std::to_string(file.get()));
}

}  // namespace

SharedLibrary KeyRuntimeLibrary::Load(const std::string& candidate)
{
    // A bare name is the system's, found by the loader in its own places.
    return candidate.find('/') == std::string::npos ? SharedLibrary(candidate) : LoadChecked(candidate);
}

std::vector<std::string> KeyRuntimeLibrary::DefaultCandidates()
{
    return {ExecutableFolder() + "libkavro2.so", "libkavro2.so"};
}
