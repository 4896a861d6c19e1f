/*
 * Finds or makes the user's state folder and returns it as an open descriptor. The base comes from
 * the environment or the password database, missing folders are made, and the last one is then
 * opened and checked for owner and mode. `directory` is filled only after every check has passed;
 * otherwise `error` holds the errno value.
 */
#include "posix/StateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // For /home/a/.local the prefixes are /home, /home/a and, once no slash is left, the whole
    // path. Starting at 1 skips the root.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

}  // namespace

StateFolder OpenStateFolder() noexcept
{
    StateFolder out;
    try {
        const std::string base = StateHome();
        if (base.empty()) {
            out.error = ENOENT;
            return out;
        }
        out.path = base + "/venue-register";
        if (!MakeFolders(out.path)) {
            out.error = errno;
            return out;
        }
        // The last step must be the folder itself, not a link somebody put there.
        FileDescriptor folder(::open(out.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) {
            out.error = errno;
            return out;
        }
        // Owner and mode are read from the opened descriptor, so they describe the very folder
        // that is handed out, even if its name changes meanwhile.
        if (info.st_uid != ::geteuid()) {
            out.error = EACCES;
            return out;
        }
        // Mode 0775 leaves 075 under the mask, so it is cut to 0700; 0700 leaves nothing and is
        // kept.
        if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
            out.error = errno;
            return out;
        }
        out.directory = std::move(folder);
    } catch (...) {
        out.error = ENOMEM;
    }
    return out;
}
