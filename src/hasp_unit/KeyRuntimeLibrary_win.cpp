#include "hasp_unit/KeyRuntimeLibrary.h"

#include "platform/ExecutableFolder.h"

// By its full path, so that neither the current folder nor PATH is searched;
// the DLLs it needs come from its own folder and System32 only.
SharedLibrary KeyRuntimeLibrary::Load(const std::string& candidate)
{
    return SharedLibrary(candidate);
}

std::vector<std::string> KeyRuntimeLibrary::DefaultCandidates()
{
    return {ExecutableFolder() + "kavro2.dll"};
}
