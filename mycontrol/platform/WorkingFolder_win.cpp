/*
 * Moves the process to the user's Documents when it was started in its installed folder,
 * recognised by the uninstaller beside the program. If that move fails, the working folder stays
 * and an operator-facing reason is stored in `refusal`, which WorkingFolderRefusal() hands out.
 * The move must therefore be tried before the refusal is asked for.
 */
#include "platform/WorkingFolder.h"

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

// Empty means storing is allowed; only a failed move fills it.
std::u16string refusal;

}  // namespace

std::u16string WorkingFolderRefusal()
{
    return refusal;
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
        wchar_t* documents = nullptr;
        const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents);
        DWORD error = found == S_OK && documents && ::SetCurrentDirectoryW(documents) ? ERROR_SUCCESS : ::GetLastError();
        // A failed lookup brings its own code: 0x80070035 has the Win32 facility, so its low part,
        // 53, is used.
        if (found != S_OK)
            error = HRESULT_FACILITY(found) == FACILITY_WIN32 ? HRESULT_CODE(found) : ERROR_PATH_NOT_FOUND;
        // Copied before the shell's string is freed, since the refusal names it.
        const std::wstring shown = documents ? documents : L"Documents";
        ::CoTaskMemFree(documents);
        if (error != ERROR_SUCCESS) {
            wchar_t text[512] = {};
            ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             static_cast<DWORD>(std::size(text)), nullptr);
            std::wstring reason = text;
            // System messages end in a full stop and a line break, which would spoil the sentence
            // around them.
            while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
                reason.pop_back();
            refusal = u"程序是从它的安装文件夹启动的，而文档文件夹 \"" + U16(shown) + u"\" 现在无法使用（" + U16(reason) +
                      u"）：注册文件不会存放在程序文件夹中。请在文档文件夹可用后，从开始菜单启动程序";
        }
    } catch (...) {
        // Out of memory this early: the folder stays as it was.
    }
}
