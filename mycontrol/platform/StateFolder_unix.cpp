#include "platform/StateFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"

namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

std::string StateHome()
{
    // A relative value is invalid by the XDG rules and is ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return state;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/state";
}

// mkdir -p with owner-only folders for what it makes.
bool MakeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// The folder a link at the state folder's name leads to: only a link of this
// user's or root's, read through the descriptor just checked, to a folder of
// this user's, which is then treated as the plain folder would be (made
// owner-only if it is more open). `info`, the link's on entry, becomes the folder's.
FileDescriptor FollowOwnLink(int parent, int link, struct stat& info, int& error)
{
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        error = EACCES;
        return FileDescriptor();
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
    if (length < 0) {
        error = errno;
        return FileDescriptor();
    }
    target.resize(static_cast<std::size_t>(length));
    FileDescriptor folder(::openat(parent, target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) {
        error = errno;
        return FileDescriptor();
    }
    if (info.st_uid != ::geteuid()) {
        error = EACCES;
        return FileDescriptor();
    }
    return folder;
}

// The folder becomes `out`'s when it is this user's, made owner-only if it
// is more open (0775 with a private group and umask 002).
void UseOwnFolder(FileDescriptor folder, const struct stat& info, StateFolder& out)
{
    if (info.st_uid != ::geteuid()) {
        out.error = EACCES;
        return;
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        out.error = errno;
        return;
    }
    out.directory = std::move(folder);
    out.about.clear();
}

}  // namespace

StateFolder OpenStateFolder() noexcept
{
    StateFolder out;
    try {
        const std::string base = StateHome();
        if (base.empty()) {
            out.error = ENOENT;
            out.about = "$HOME";
            return out;
        }
        out.path = base + "/venue-register";
        out.about = out.path;
        if (!MakeFolders(out.path)) {
            out.error = errno;
            return out;
        }
        FileDescriptor parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        FileDescriptor entry(::openat(parent.get(), "venue-register", O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (parent.get() < 0 || entry.get() < 0 || ::fstat(entry.get(), &info) != 0) {
            out.error = errno;
            return out;
        }
        FileDescriptor folder;
        if (S_ISLNK(info.st_mode)) {
            folder = FollowOwnLink(parent.get(), entry.get(), info, out.error);
            if (folder.get() < 0)
                return out;  // `about` names the link
        } else if (S_ISDIR(info.st_mode)) {
            folder = FileDescriptor(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) {
                out.error = errno;
                return out;
            }
        } else {
            out.error = ENOTDIR;
            return out;
        }
        UseOwnFolder(std::move(folder), info, out);
    } catch (...) {
        out.error = ENOMEM;
    }
    return out;
}

namespace {

// Why the last resort's name holds no folder of this user's, in words: the
// open's own error says "not a directory" for a link, whose owner is the point.
std::string RefusalOfLastResort(const std::string& path)
{
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0)
        return {};
    const bool mine = entry.st_uid == ::geteuid();
    if (S_ISLNK(entry.st_mode))
        return mine ? "a link, which is never followed in a folder that everybody can write"
                    : "a link of another user's (uid " + std::to_string(entry.st_uid) + ")";
    if (!S_ISDIR(entry.st_mode))
        return mine ? "not a folder" : "not a folder, and another user's (uid " + std::to_string(entry.st_uid) + ")";
    if (!mine)
        return "another user's folder (uid " + std::to_string(entry.st_uid) + ")";
    return {};
}

}  // namespace

StateFolder OpenLastResortFolder(const std::string& base) noexcept
{
    StateFolder out;
    try {
        out.path = (base.empty() ? std::string("/var/tmp") : base) + "/venue-register-" + std::to_string(::geteuid());
        out.about = out.path;
        if (::mkdir(out.path.c_str(), 0700) != 0 && errno != EEXIST) {
            out.error = errno;
            return out;
        }
        // Anybody may have made that name first: only a real folder of this
        // user's is used, and nobody else may look into it.
        FileDescriptor folder(::open(out.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) {
            out.error = errno == ELOOP ? EACCES : errno;
            out.refusal = RefusalOfLastResort(out.path);
            return out;
        }
        UseOwnFolder(std::move(folder), info, out);
        if (out.directory.get() < 0)
            out.refusal = RefusalOfLastResort(out.path);
    } catch (...) {
        out.error = ENOMEM;
    }
    return out;
}
