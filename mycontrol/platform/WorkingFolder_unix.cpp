#include "platform/WorkingFolder.h"

// An installed program lives in /usr/bin, a folder no desktop starts it in
// and no user can write: the working folder is always kept.
void LeaveTheInstalledProgramsFolder() noexcept {}

std::u16string WorkingFolderRefusal()
{
    return {};
}

std::u16string WorkingFolderWanted()
{
    return {};
}
