#include "platform/WorkingFolder.h"

#include "platform/FolderFiles.h"

#include <shlobj.h>

#include <iterator>
#include <string>

#include "platform/WindowsHandle_win.h"

namespace {

std::wstring ProgramFile()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer's size means the path was cut short, so the buffer doubles
        // (260, 520, 1040) until it fits.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Two paths that reach one folder, whatever their spelling (case, short
// names, another drive letter for the same place).
bool SameFolder(const std::wstring& a, const std::wstring& b)
{
    BY_HANDLE_FILE_INFORMATION infoA {}, infoB {};
    const WindowsHandle folderA(::CreateFileW(a.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                              FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                              nullptr));
    const WindowsHandle folderB(::CreateFileW(b.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                              FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                              nullptr));
    // Volume serial number and file index together identify a folder; both handles stay open while
    // they are compared. A folder that cannot be opened counts as different, which leaves the
    // working folder alone.
    return folderA.valid() && folderB.valid() && ::GetFileInformationByHandle(folderA.get(), &infoA) &&
           ::GetFileInformationByHandle(folderB.get(), &infoB) &&
           infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
}

// What SHGetKnownFolderPath hands over is the caller's to free.
class KnownFolderPath {
public:
    KnownFolderPath(const KNOWNFOLDERID& folder, DWORD flags) noexcept
        : result_(::SHGetKnownFolderPath(folder, flags, nullptr, &path_))
    {
    }
    KnownFolderPath(const KnownFolderPath&) = delete;
    KnownFolderPath& operator=(const KnownFolderPath&) = delete;
    ~KnownFolderPath() { ::CoTaskMemFree(path_); }
    HRESULT result() const noexcept { return result_; }
    std::wstring path() const { return result_ == S_OK && path_ ? path_ : L""; }

private:
    wchar_t* path_ = nullptr;
    HRESULT result_;
};

std::u16string refusal;
std::u16string wanted;

}  // namespace

std::u16string WorkingFolderRefusal()
{
    return refusal;
}

std::u16string WorkingFolderWanted()
{
    return wanted;
}

void LeaveTheInstalledProgramsFolder() noexcept
{
    try {
        const std::wstring program = ProgramFile();
        const std::size_t slash = program.find_last_of(L"\\/");
        if (slash == std::wstring::npos)
            return;
        const std::wstring folder = program.substr(0, slash);
        // The installer puts its uninstaller beside the program; a build or
        // portable folder has none.
        if (::GetFileAttributesW((folder + L"\\uninstall.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
            return;
        if (!SameFolder(folder, L"."))
            return;
        // Where Documents is, even when it cannot be had (redirected to a
        // share that is offline): the folder the operator must be told of.
        const KnownFolderPath named(FOLDERID_Documents, KF_FLAG_DONT_VERIFY);
        const KnownFolderPath documents(FOLDERID_Documents, KF_FLAG_CREATE);
        const std::wstring path = documents.path();
        DWORD error = ERROR_SUCCESS;
        if (documents.result() != S_OK)
            error = HRESULT_FACILITY(documents.result()) == FACILITY_WIN32 ? HRESULT_CODE(documents.result())
                                                                            : ERROR_PATH_NOT_FOUND;
        else if (!::SetCurrentDirectoryW(path.c_str()))
            error = ::GetLastError();
        if (error == ERROR_SUCCESS)
            return;
        const std::wstring shown = !path.empty() ? path : named.path();
        wanted = shown.empty() ? std::u16string() : U16(shown) + u"\\";
        refusal = u"程序是从它的安装文件夹启动的，注册文件要存放在文档文件夹" +
                  (shown.empty() ? std::u16string(u"（Windows 没有给出它的位置）") : u" \"" + U16(shown) + u"\" ") +
                  u"中，但它现在无法使用（" + ErrorText(static_cast<int>(error)) +
                  u"），注册文件也不会存放在程序文件夹中。请先让文档文件夹可以使用（连上它所在的网络或磁盘，"
                  u"或在文档文件夹的“属性”→“位置”中把它改到能用的地方），再从开始菜单启动程序";
    } catch (...) {
        // Out of memory this early: the folder stays as it was.
    }
}
