#include "platform/StateFolder.h"

#include <shlobj.h>

#include <cwchar>

#include "platform/FolderFiles.h"
#include "platform/WindowsHandle_win.h"

namespace {

// %LOCALAPPDATA%: the user's own, never roaming, readable by no other user.
std::wstring LocalAppData()
{
    if (const wchar_t* value = ::_wgetenv(L"LOCALAPPDATA"); value && *value)
        return value;
    wchar_t* path = nullptr;
    std::wstring folder;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path) == S_OK && path)
        folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

namespace {

std::wstring Documents()
{
    wchar_t* path = nullptr;
    std::wstring folder;
    if (::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path) == S_OK && path)
        folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

// "venue-register" under `base`, made when missing and held. The folder is
// held without delete sharing for as long as `directory` is open, so that it
// cannot be renamed or removed while files are made in it by path. A
// junction the user put at its name is followed.
StateFolder OpenFolderUnder(std::wstring base, const char* baseName) noexcept
{
    StateFolder out;
    try {
        while (!base.empty() && (base.back() == L'\\' || base.back() == L'/'))
            base.pop_back();
        if (base.empty()) {
            out.error = ERROR_PATH_NOT_FOUND;
            out.about = baseName;
            return out;
        }
        const std::wstring path = base + L"\\venue-register";
        out.path = Utf8(path);
        out.about = out.path;
        if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            out.error = static_cast<int>(::GetLastError());
            return out;
        }
        WindowsHandle folder = OpenHeldFolder(path, true);
        BY_HANDLE_FILE_INFORMATION info {};
        if (!folder.valid() || !::GetFileInformationByHandle(folder.get(), &info)) {
            out.error = static_cast<int>(::GetLastError());
            return out;
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            out.error = ERROR_DIRECTORY;
            return out;
        }
        out.directory = DescriptorOf(std::move(folder), _O_RDONLY);
        if (out.directory.get() < 0) {
            out.error = ERROR_TOO_MANY_OPEN_FILES;
            return out;
        }
        out.about.clear();
    } catch (...) {
        out.error = ERROR_OUTOFMEMORY;
    }
    return out;
}

}  // namespace

StateFolder OpenStateFolder() noexcept
{
    try {
        return OpenFolderUnder(LocalAppData(), "%LOCALAPPDATA%");
    } catch (...) {
        StateFolder out;
        out.error = ERROR_OUTOFMEMORY;
        return out;
    }
}

StateFolder OpenLastResortFolder(const std::string& base) noexcept
{
    try {
        return OpenFolderUnder(base.empty() ? Documents() : Wide(base), "Documents");
    } catch (...) {
        StateFolder out;
        out.error = ERROR_OUTOFMEMORY;
        return out;
    }
}
