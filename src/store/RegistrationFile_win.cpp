#include "store/RegistrationFile.h"
#include "store/StoreSteps.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/CutOffReplace_win.h"
#include "store/KeepAnswer.h"
#include "store/StoreSeams.h"
#include "store/VenueName.h"
#include "platform/FolderFiles.h"
#include "platform/WindowsHandle_win.h"
#include "uSafeObj/LogWriter.h"

// Windows has no calls relative to an open folder, so the store works by
// path, and holds every folder on the way open without delete sharing: while
// it is held, no folder can be renamed, removed or swapped for a junction.
// Paths carry the \\?\ prefix, which Windows takes as it is, untrimmed.

struct PlatformFile {
    std::wstring path;       // the folder the file is made in
    std::string folderPath;  // the same, UTF-8
    // 注册文件 and each subfolder on the way, held against renaming.
    std::vector<FileDescriptor> heldFolders;
};

const NameRules kSystemNameRules = NameRules::Windows;

namespace {

// Why a name cannot be a file name on Windows, for the operator.
constexpr char16_t kWindowsRefusesName[] =
    u"Windows 不接受这个文件名（不能含 < > : \" | ? * 和控制字符，不能以点或空格结尾，不能是 CON、PRN、AUX、NUL、COM1–COM9、LPT1–LPT9）";
constexpr char16_t kLinkInside[] = u"注册文件夹里的链接或交接点不被跟随";
constexpr char16_t kHeldByAnotherProgram[] = u"它正被另一个程序打开，请先关闭那个程序";

int RealReplaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup)
{
    return ::ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}


bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The entry a name reaches, as the folder lists it: its long name, even
// when the name asked for was its 8.3 short name.
bool FindEntry(const std::wstring& path, WIN32_FIND_DATAW& entry)
{
    const HANDLE search = ::FindFirstFileW(path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(search);
    return true;
}

// Windows folders ignore case: "a.dat" and "A.DAT" are one file, as users expect.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// A name that reaches another venue's file through that file's short name
// would replace it: refused, naming the file.
void RequireOwnEntry(const std::u16string& fullPath, const std::wstring& target, const std::wstring& fileName)
{
    WIN32_FIND_DATAW entry {};
    if (FindEntry(target, entry) && !SameName(entry.cFileName, fileName))
        CannotCreateBecause(fullPath, FormatMessage(u"这个名字是已有文件 \"%s\" 的短文件名，保存会替换那个文件",
                                                    {U16(entry.cFileName)}));
}

// The same for a subfolder on the way: "BRANCH~1\\一号" would store into
// another venue's folder "BranchOffice".
void RequireOwnFolder(const std::u16string& fullPath, const std::wstring& folder, const std::wstring& name)
{
    WIN32_FIND_DATAW entry {};
    if (FindEntry(folder, entry) && !SameName(entry.cFileName, name))
        CannotCreateBecause(fullPath, FormatMessage(u"\"%s\" 是已有文件夹 \"%s\" 的短文件名，保存会进入那个文件夹",
                                                    {U16(name), U16(entry.cFileName)}));
}

// Room on the disk for `room` bytes, taken by the temporary now: once the
// server has issued the file, a full disk would cost it. 0, or why not.
DWORD ReserveRoom(HANDLE file, std::size_t room)
{
    FILE_ALLOCATION_INFO allocation {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(room);
    if (room == 0 || ::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation))
        return 0;
    DWORD error = ::GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        return ERROR_DISK_FULL;
    // A file system that cannot allocate (Wine's, FAT through some drivers)
    // takes the room as it is written: zeros, flushed, so that the disk has
    // given it now. The answer is written over them from the start.
    static const std::string zeros(1 << 16, '\0');
    for (std::size_t at = 0; at < room;) {
        const DWORD chunk = static_cast<DWORD>(std::min(room - at, zeros.size()));
        DWORD written = 0;
        if (!::WriteFile(file, zeros.data(), chunk, &written, nullptr) || written == 0) {
            error = ::GetLastError();
            return error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL || error == ERROR_SUCCESS
                       ? ERROR_DISK_FULL
                       : error;
        }
        at += written;
    }
    LARGE_INTEGER start {};
    if (!::FlushFileBuffers(file) || !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return ::GetLastError();
    return 0;
}

// The free room of the folder's volume for this user, when Windows tells it.
std::optional<unsigned long long> FreeRoom(const std::wstring& folder)
{
    ULARGE_INTEGER available {};
    if (!::GetDiskFreeSpaceExW((folder + L"\\").c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

[[noreturn]] void CannotCreateNow(const std::u16string& fullPath)
{
    CannotCreate(fullPath, static_cast<int>(::GetLastError()));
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

PlatformFile* NewPlatformFile()
{
    return new PlatformFile();
}

void PlatformFileDeleter::operator()(PlatformFile* file) const noexcept
{
    delete file;
}

// The steps of Prepare(), in its order.

[[noreturn]] void RefuseName(const std::u16string& fullPath, NameRefusal refusal)
{
    switch (refusal) {
    case NameRefusal::AccessDenied:
        CannotCreate(fullPath, ERROR_ACCESS_DENIED);
    case NameRefusal::NotAWindowsName:
        CannotCreateBecause(fullPath, kWindowsRefusesName);
    case NameRefusal::TooLong:
        CannotCreate(fullPath, ERROR_FILENAME_EXCED_RANGE);
    default:
        CannotCreate(fullPath, ERROR_INVALID_NAME);
    }
}

// "注册文件" in the working directory, made when missing and held. The
// operator's own junction at 注册文件 itself is followed, as on Unix.
void OpenRegistrationFolder(PlatformFile& file, const std::u16string& fullPath)
{
    const std::wstring folderName = Wide(WorkingDirectory()) + Wide(std::u16string(kRegistrationFolder));
    if (!::CreateDirectoryW(folderName.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        CannotCreateNow(fullPath);
    WindowsHandle folder = OpenHeldFolder(folderName, true);
    BY_HANDLE_FILE_INFORMATION info {};
    if (!folder.valid() || !::GetFileInformationByHandle(folder.get(), &info))
        CannotCreateNow(fullPath);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        CannotCreate(fullPath, ERROR_DIRECTORY);
    std::wstring path = FinalPath(folder.get());
    if (path.empty())
        CannotCreateNow(fullPath);
    file.heldFolders.push_back(DescriptorOf(std::move(folder), _O_RDONLY));
    file.path = std::move(path);
    file.folderPath = Utf8(file.path);
}

// Each subfolder is opened as it stands, never through a junction or a
// link, and held.
void EnterSubfolder(PlatformFile& file, const std::u16string& fullPath, const std::u16string& subfolder)
{
    const std::wstring next = file.path + L"\\" + Wide(subfolder);
    // The entry's own attributes: a link or junction says so here.
    const DWORD attributes = ::GetFileAttributesW(next.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        CannotCreateBecause(fullPath, kLinkInside);
    WindowsHandle sub = OpenHeldFolder(next, false);
    BY_HANDLE_FILE_INFORMATION info {};
    if (!sub.valid() || !::GetFileInformationByHandle(sub.get(), &info))
        CannotCreateNow(fullPath);
    RequireOwnFolder(fullPath, next, Wide(subfolder));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        CannotCreateBecause(fullPath, kLinkInside);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        CannotCreate(fullPath, ERROR_DIRECTORY);
    file.heldFolders.push_back(DescriptorOf(std::move(sub), _O_RDONLY));
    file.path = next;
    file.folderPath = Utf8(file.path);
}

// A folder or a link at the name, another file reached through its short
// name, or a file that another program holds would only refuse (or
// misplace) the replace after the server has issued the file.
bool CheckTarget(PlatformFile& file, const std::u16string& fullPath, const std::u16string& fileName)
{
    const std::wstring wideName = Wide(fileName);
    const std::wstring target = file.path + L"\\" + wideName;
    RequireOwnEntry(fullPath, target, wideName);
    const DWORD existing = ::GetFileAttributesW(target.c_str());
    if (existing == INVALID_FILE_ATTRIBUTES)
        return false;
    if (existing & FILE_ATTRIBUTE_REPARSE_POINT)
        CannotCreateBecause(fullPath, kLinkInside);
    if (existing & FILE_ATTRIBUTE_DIRECTORY)
        CannotCreate(fullPath, ERROR_DIRECTORY);
    if (existing & FILE_ATTRIBUTE_READONLY)
        CannotCreate(fullPath, ERROR_ACCESS_DENIED);
    // The replace deletes the old file: opened for that now, sharing
    // everything else, it shows whether another program's handle forbids it.
    WindowsHandle old(::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!old.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION)
        CannotCreateBecause(fullPath, kHeldByAnotherProgram);
    if (!old.valid())
        CannotCreateNow(fullPath);
    return true;
}

// Which names a folder holds is its file system's to say (FAT on a stick,
// a network share): the name is made once and goes on close.
void ProbeName(PlatformFile& file, const std::u16string& fullPath, const std::u16string& fileName)
{
    const std::wstring target = file.path + L"\\" + Wide(fileName);
    WindowsHandle probe(::CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!probe.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME || error == ERROR_DIRECTORY)
            NameRefusedByFileSystem(fullPath);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            CannotCreate(fullPath, static_cast<int>(error));
    }
}

// The folder as the operator is shown it, with a final separator.
std::u16string Shown(const std::wstring& folder)
{
    return U16(folder.starts_with(L"\\\\?\\") ? folder.substr(4) : folder) + u"\\";
}

// Replaces that a dead store began are finished first; then the temporaries
// whose store died before putting them in place: of the store's own form and
// old. A store's own is held without any sharing until it is closed for the
// replace, so the removal of a live one fails; one that a replace record
// names holds an issued answer and is the record's to finish, never removed.
void RemoveLeftovers(PlatformFile& file)
{
    const std::wstring& folder = file.path;
    const std::set<std::wstring> recorded = FinishCutOffReplaces(folder, Shown(folder));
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
        if (!IsTemporaryName(name) || recorded.count(entry.cFileName) ||
            (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        // Written "after now" (a share whose clock runs ahead) is no age at all.
        const ULONGLONG written = Ticks(entry.ftLastWriteTime);
        const auto age = static_cast<long long>(Ticks(now) > written ? (Ticks(now) - written) / kTicksPerSecond : 0);
        // A live store's is open without sharing: the delete itself is refused.
        if (IsLeftover(false, false, age))
            ::DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

// No sharing at all: no other program can open the file while it is written.
// The names its replace will use beside it are free too, short names
// included: nothing of anybody's is ever written over as a backup.
FileDescriptor MakeTemporary(PlatformFile& file, const std::u16string& fullPath, std::string& temporaryName)
{
    for (int attempt = 0;; ++attempt) {
        temporaryName = UniqueTemporaryName();
        const std::wstring path = file.path + L"\\" + Wide(temporaryName);
        WIN32_FIND_DATAW entry {};
        if (attempt < 8 && (FindEntry(BackupOf(path), entry) || FindEntry(path + L".target", entry)))
            continue;
        WindowsHandle temporary(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!temporary.valid()) {
            const DWORD error = ::GetLastError();
            temporaryName.clear();
            CannotCreate(fullPath, static_cast<int>(error));
        }
        return DescriptorOf(std::move(temporary));
    }
}

void TakeRoom(PlatformFile& file, const std::u16string& fullPath, FileDescriptor& temporary,
              std::string& temporaryName, std::size_t room)
{
    if (const DWORD error = ReserveRoom(HandleOf(temporary), room); error != 0) {
        temporary.Close();
        // No destructor runs for a failed constructor.
        ::DeleteFileW((file.path + L"\\" + Wide(temporaryName)).c_str());
        temporaryName.clear();
        if (error == ERROR_DISK_FULL)
            CannotCreateBecause(fullPath, NoRoomReason(ErrorText(static_cast<int>(error)), room, FreeRoom(file.path)));
        CannotCreate(fullPath, static_cast<int>(error));
    }
}

void PendingRegistrationFile::RemoveTemporary() noexcept
{
    if (!temporaryName_.empty()) {
        temporary_.Close();  // held without sharing: even this process could not remove it while open
        RemoveFile(FileDescriptor(), platform_->folderPath, temporaryName_);
        temporaryName_.clear();
    }
}

namespace {

// ReplaceFileW with a backup name in the same folder, so that each of its
// documented half-done failures can be undone: the venue's name never ends
// with no file, or with the old one under another name, unsaid.
bool ReplaceWhole(const std::u16string& fullPath, const std::wstring& fileName, const std::wstring& from,
                  const std::wstring& to, DWORD& error)
{
    const std::wstring backup = BackupOf(from);
    // Recorded as begun: a store that dies inside it is finished by the next.
    const TReplaceRecord record(from, fileName);
    const ReplaceFileCall replaceFile = CurrentStoreSeams().replace ? CurrentStoreSeams().replace : RealReplaceFile;
    if (replaceFile(to.c_str(), from.c_str(), backup.c_str())) {
        ::DeleteFileW(backup.c_str());
        return true;
    }
    error = ::GetLastError();
    if (Exists(to))
        return false;  // nothing moved: the old file is as it was
    const std::u16string shownBackup = U16(backup.substr(backup.rfind(L'\\') + 1));
    // The old file is gone from its name. After 1176 the new file is moved in;
    // otherwise (1177, or that move failing) the old file is put back.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT && ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(backup.c_str());
        Report(u"ReplaceFileW failed with error 1176 for " + fullPath + u"; the new file was moved into place");
        return true;
    }
    if (!Exists(backup)) {
        CannotCreateBecause(fullPath, ErrorText(static_cast<int>(error)) + u"；原来的注册文件已不存在");
    }
    if (::MoveFileExW(backup.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        Report(u"ReplaceFileW failed with error " + codepage::FromUtf8(std::to_string(error)) + u" for " + fullPath +
               u"; the old file was put back under its name");
        CannotCreateBecause(fullPath, ErrorText(static_cast<int>(error)) + u"；原来的注册文件已恢复原样");
    }
    CannotCreateBecause(fullPath, ErrorText(static_cast<int>(error)) + u"；原来的注册文件现在名为 \"" + shownBackup +
                                       u"\"，在同一文件夹中，下次获取注册文件时会恢复原名");
}

}  // namespace

void PendingRegistrationFile::PutInPlace(std::string_view bytes)
{
    if (temporaryName_.empty())
        throw EWriteError();  // stored once already
    // Written over the reserved room, then cut to the answer's length.
    FILE_END_OF_FILE_INFO end {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes.size());
    FILE_ALLOCATION_INFO allocation {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
    if (!WriteAnswer(temporary_.get(), bytes) ||
        !::SetFileInformationByHandle(HandleOf(temporary_), FileEndOfFileInfo, &end, sizeof end))
        throw EWriteError();
    (void)::SetFileInformationByHandle(HandleOf(temporary_), FileAllocationInfo, &allocation, sizeof allocation);
    if (!::FlushFileBuffers(HandleOf(temporary_)) || !temporary_.Close())
        throw EWriteError();
    const std::wstring from = Wide(platform_->folderPath + "\\" + temporaryName_);
    const std::wstring to = Wide(platform_->folderPath + "\\" + fileName_);
    // A file made meanwhile at the name must be the venue's own, not another
    // one reached through its short name.
    RequireOwnEntry(fullPath_, to, Wide(fileName_));
    // Over an existing file, ReplaceFileW: the file keeps its security
    // descriptor and attributes, as a replaced file keeps its mode on Unix.
    // A new one is renamed into place, through to the disk.
    bool placed = false;
    bool replacing = false;
    DWORD error = 0;
    if (const DWORD attributes = ::GetFileAttributesW(to.c_str()); attributes != INVALID_FILE_ATTRIBUTES) {
        // A folder or a link made at the name meanwhile is nobody's registration file.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            CannotCreateBecause(fullPath_, kLinkInside);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            CannotCreate(fullPath_, ERROR_DIRECTORY);
        // What ReplaceFileW merges, given to the new file first as well: a
        // merge it cannot make is ignored, and must not leave the folder's
        // inherited entries on it.
        TakeSecurityOf(to, from);
        ::SetFileAttributesW(from.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        replacing = true;
    } else {
        placed = ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        error = ::GetLastError();
        if (!placed && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            RequireOwnEntry(fullPath_, to, Wide(fileName_));  // made meanwhile
            replacing = true;
        }
    }
    if (replacing)
        placed = ReplaceWhole(fullPath_, Wide(fileName_), from, to, error);
    // A viewer that opened the old file while the server thought: said as
    // before sending.
    if (!placed && (error == ERROR_SHARING_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED))
        CannotCreateBecause(fullPath_, kHeldByAnotherProgram);
    if (!placed)
        CannotCreate(fullPath_, static_cast<int>(error));
    temporaryName_.clear();
    platform_->heldFolders.clear();
}

