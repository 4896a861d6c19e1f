#include "mainFrm/RegistrationFile.h"
#include "mainFrm/RegistrationFileSteps.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/FolderFiles.h"
#include "platform/WindowsHandle_win.h"

// Windows has no calls relative to an open folder, so the store works by
// path, and holds every folder on the way open without delete sharing: while
// it is held, no folder can be renamed, removed or swapped for a junction.
// Paths carry the \\?\ prefix, which Windows takes as it is, untrimmed.

namespace {

// Why a name cannot be a file name on Windows, for the operator.
constexpr char16_t kWindowsRefusesName[] =
    u"Windows 不接受这个文件名（不能含 < > : \" | ? * 和控制字符，不能以点或空格结尾，不能是 CON、PRN、AUX、NUL、COM1–COM9、LPT1–LPT9）";
constexpr char16_t kLinkInside[] = u"注册文件夹里的链接或交接点不被跟随";

[[noreturn]] void CannotCreateNow(const std::u16string& fullPath)
{
    CannotCreate(fullPath, static_cast<int>(::GetLastError()));
}

std::vector<std::u16string> SplitPath(const std::u16string& text)
{
    std::vector<std::u16string> parts(1);
    for (const char16_t c : text) {
        if (c == u'\\' || c == u'/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The device names Windows keeps in every folder, with any extension:
// "CON.dat" is the console, not a file.
bool IsReservedDeviceName(const std::u16string& component)
{
    std::u16string base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    for (char16_t& c : base)
        c = static_cast<char16_t>(std::towupper(c));
    static const std::u16string kNames[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    if (std::find(std::begin(kNames), std::end(kNames), base) != std::end(kNames))
        return true;
    return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) &&
           ((base[3] >= u'0' && base[3] <= u'9') || base[3] == u'\u00B9' || base[3] == u'\u00B2' ||
            base[3] == u'\u00B3');
}

bool WindowsHolds(const std::u16string& component)
{
    if (component.empty() || component.back() == u'.' || component.back() == u' ')
        return false;
    for (const char16_t c : component)
        if (c < 0x20 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos)
            return false;
    return !IsReservedDeviceName(component);
}

// The folder's own path as Windows resolved it when it was opened, \\?\-prefixed.
std::wstring FinalPath(HANDLE folder)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

ULONGLONG Ticks(const FILETIME& time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Temporary files whose store died before putting them in place: of the
// store's own form and old. A store's own is held without any sharing until
// it is closed for the rename, so the removal of a live one fails.
void RemoveLeftovers(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry {};
    const HANDLE search = ::FindFirstFileExW((folder + L"\\.tmp-*").c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    FILETIME now {};
    ::GetSystemTimeAsFileTime(&now);
    constexpr ULONGLONG kTicksPerSecond = 10'000'000;
    do {
        const std::string name = Utf8(entry.cFileName);
        if (!IsTemporaryName(name) || (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        if (Ticks(now) - Ticks(entry.ftLastWriteTime) < kLeftoverAgeSeconds * kTicksPerSecond)
            continue;
        ::DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

// The old file's access list, and whether it inherits, onto the new one.
void TakeSecurityOf(const std::wstring& oldFile, const std::wstring& newFile)
{
    DWORD size = 0;
    ::GetFileSecurityW(oldFile.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    if (size == 0)
        return;
    std::vector<unsigned char> descriptor(size);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetFileSecurityW(oldFile.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
        !::GetSecurityDescriptorControl(descriptor.data(), &control, &revision))
        return;
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    (void)::SetFileSecurityW(newFile.c_str(), what, descriptor.data());
}

}  // namespace

std::u16string WorkingDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0)
        return u".\\";
    if (length >= path.size()) {
        path.resize(length);
        if (::GetCurrentDirectoryW(length, path.data()) == 0)
            return u".\\";
    }
    path.resize(std::wcslen(path.c_str()));
    if (!path.ends_with(L'\\'))
        path += L'\\';
    return U16(path);
}

unsigned long CurrentProcessId()
{
    return ::GetCurrentProcessId();
}

void PendingRegistrationFile::Prepare()
{
    // The venue name is operator input that becomes a path: it may name an
    // existing subfolder of the registration folder but never lead out of it,
    // and every part of it must be a name Windows holds.
    const std::vector<std::u16string> components = SplitPath(venueName_);
    for (const std::u16string& component : components)
        if (component == u"..")
            CannotCreate(fullPath_, ERROR_ACCESS_DENIED);
    if (components.back().empty())
        CannotCreate(fullPath_, ERROR_INVALID_NAME);  // no file name left, only ".dat"
    if (components.front().empty() && components.size() > 1)
        CannotCreate(fullPath_, ERROR_ACCESS_DENIED);  // a rooted name: "\x" or "\\server\x"
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::u16string& part = components[i];
        if (i + 1 < components.size() && (part.empty() || part == u"."))
            continue;
        if (!WindowsHolds(part))
            CannotCreateBecause(fullPath_, kWindowsRefusesName);
        if (part.size() + (i + 1 == components.size() ? 4 : 0) > 255)
            CannotCreate(fullPath_, ERROR_FILENAME_EXCED_RANGE);
    }

    const std::wstring folderName = Wide(WorkingDirectory()) + Wide(std::u16string(kRegistrationFolder));
    if (!::CreateDirectoryW(folderName.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        CannotCreateNow(fullPath_);
    // The operator's own junction at 注册文件 itself is followed, as on Unix.
    WindowsHandle folder = OpenHeldFolder(folderName, true);
    BY_HANDLE_FILE_INFORMATION info {};
    if (!folder.valid() || !::GetFileInformationByHandle(folder.get(), &info))
        CannotCreateNow(fullPath_);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        CannotCreate(fullPath_, ERROR_DIRECTORY);
    std::wstring path = FinalPath(folder.get());
    if (path.empty())
        CannotCreateNow(fullPath_);

    // Each subfolder is opened as it stands, never through a junction or a
    // link, and held.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (components[i].empty() || components[i] == u".")
            continue;
        const std::wstring next = path + L"\\" + Wide(components[i]);
        // The entry's own attributes: a link or junction says so here.
        const DWORD attributes = ::GetFileAttributesW(next.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            CannotCreateBecause(fullPath_, kLinkInside);
        WindowsHandle sub = OpenHeldFolder(next, false);
        if (!sub.valid() || !::GetFileInformationByHandle(sub.get(), &info))
            CannotCreateNow(fullPath_);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            CannotCreateBecause(fullPath_, kLinkInside);
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            CannotCreate(fullPath_, ERROR_DIRECTORY);
        heldFolders_.push_back(DescriptorOf(std::move(folder), _O_RDONLY));
        folder = std::move(sub);
        path = next;
    }
    folderPath_ = Utf8(path);
    fileName_ = codepage::ToUtf8(components.back()) + ".dat";
    const std::wstring target = path + L"\\" + Wide(components.back()) + L".dat";

    // A folder or a link at the name would only refuse the replace after the
    // server has issued the file.
    const DWORD existing = ::GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if (existing & FILE_ATTRIBUTE_REPARSE_POINT)
            CannotCreateBecause(fullPath_, kLinkInside);
        if (existing & FILE_ATTRIBUTE_DIRECTORY)
            CannotCreate(fullPath_, ERROR_DIRECTORY);
        if (existing & FILE_ATTRIBUTE_READONLY)
            CannotCreate(fullPath_, ERROR_ACCESS_DENIED);
    } else {
        // Which names a folder holds is its file system's to say (FAT on a
        // stick, a network share): the name is made once and goes on close.
        WindowsHandle probe(::CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!probe.valid()) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME || error == ERROR_DIRECTORY)
                NameRefusedByFileSystem(fullPath_);
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                CannotCreate(fullPath_, static_cast<int>(error));
        }
    }

    RemoveLeftovers(path);
    temporaryName_ = UniqueTemporaryName();
    // No sharing at all: no other program can open the file while it is written.
    WindowsHandle temporary(::CreateFileW((path + L"\\" + Wide(temporaryName_)).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temporary.valid()) {
        const DWORD error = ::GetLastError();
        temporaryName_.clear();
        CannotCreate(fullPath_, static_cast<int>(error));
    }
    temporary_ = DescriptorOf(std::move(temporary));
    heldFolders_.push_back(DescriptorOf(std::move(folder), _O_RDONLY));
}

PendingRegistrationFile::~PendingRegistrationFile()
{
    if (!temporaryName_.empty()) {
        temporary_.Close();  // held without sharing: even this process could not remove it while open
        RemoveFile(FileDescriptor(), folderPath_, temporaryName_);
    }
}

void PendingRegistrationFile::PutInPlace(const std::string& bytes, const WriteFunction& write)
{
    if (temporaryName_.empty())
        throw EWriteError();  // stored once already
    if (!write(temporary_.get(), bytes) || !::FlushFileBuffers(HandleOf(temporary_)) || !temporary_.Close())
        throw EWriteError();
    const std::wstring from = Wide(folderPath_ + "\\" + temporaryName_);
    const std::wstring to = Wide(folderPath_ + "\\" + fileName_);
    // Over an existing file, ReplaceFileW: the file keeps its security
    // descriptor and attributes, as a replaced file keeps its mode on Unix.
    // A new one is renamed into place, through to the disk.
    bool placed = false;
    if (const DWORD attributes = ::GetFileAttributesW(to.c_str()); attributes != INVALID_FILE_ATTRIBUTES) {
        // What ReplaceFileW merges, given to the new file first as well: a
        // merge it cannot make is ignored, and must not leave the folder's
        // inherited entries on it.
        TakeSecurityOf(to, from);
        ::SetFileAttributesW(from.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        placed = ::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    } else {
        placed = ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        if (!placed && (::GetLastError() == ERROR_ALREADY_EXISTS || ::GetLastError() == ERROR_FILE_EXISTS))
            placed = ::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                    nullptr);  // made meanwhile
    }
    if (!placed)
        CannotCreateNow(fullPath_);
    temporaryName_.clear();
    heldFolders_.clear();
}
