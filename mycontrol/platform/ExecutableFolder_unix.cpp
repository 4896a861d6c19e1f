/*
 * Cuts the target of the /proc/self/exe link after its last slash: "/opt/app/run" gives
 * "/opt/app/".
 */
#include "platform/ExecutableFolder.h"

#include <climits>
#include <unistd.h>

std::string ExecutableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "./";
    // readlink writes no terminating null, hence the explicit length.
    const std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1);
}
