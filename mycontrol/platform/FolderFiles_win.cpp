#include "platform/FolderFiles.h"

#include "platform/WindowsHandle_win.h"

const char kPathSeparator = '\\';

namespace {

std::wstring PathOf(const std::string& folderPath, const std::string& name)
{
    return Wide(folderPath + kPathSeparator + name);
}

}  // namespace

// Others may read the day's file, and another running copy append to it.
FileDescriptor OpenForAppend(const FileDescriptor&, const std::string& folderPath, const std::string& name,
                             int& error) noexcept
{
    try {
        WindowsHandle file(::CreateFileW(PathOf(folderPath, name).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) {
            error = static_cast<int>(::GetLastError());
            return FileDescriptor();
        }
        BY_HANDLE_FILE_INFORMATION info {};
        if (!::GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            ::GetFileType(file.get()) != FILE_TYPE_DISK) {
            error = ERROR_INVALID_PARAMETER;
            return FileDescriptor();
        }
        return DescriptorOf(std::move(file), _O_APPEND);
    } catch (...) {
        error = ERROR_OUTOFMEMORY;
        return FileDescriptor();
    }
}

// The folders the program makes its own files in are the user's own
// (%LOCALAPPDATA%): a new file takes their access list, which no other
// user is on.
FileDescriptor CreateNewFile(const FileDescriptor&, const std::string& folderPath, const std::string& name, bool,
                             int& error) noexcept
{
    try {
        WindowsHandle file(::CreateFileW(PathOf(folderPath, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            error = static_cast<int>(::GetLastError());
            return FileDescriptor();
        }
        return DescriptorOf(std::move(file));
    } catch (...) {
        error = ERROR_OUTOFMEMORY;
        return FileDescriptor();
    }
}

bool SyncToDisk(const FileDescriptor& file, int& error) noexcept
{
    if (::FlushFileBuffers(HandleOf(file)))
        return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

bool SyncHandleToDisk(int handle, int& error) noexcept
{
    // Qt keeps a Windows handle, not a descriptor, for a file it opened by
    // name (-1 here); its commit flushes that one itself, and Windows
    // reports a full disk at the write.
    if (handle < 0)
        return true;
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    if (file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file))
        return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

void RemoveFile(const FileDescriptor&, const std::string& folderPath, const std::string& name) noexcept
{
    try {
        ::DeleteFileW(PathOf(folderPath, name).c_str());
    } catch (...) {
    }
}

bool IsAlreadyExists(int error) noexcept
{
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

bool IsFolderRefusal(int error) noexcept
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_FILE_NOT_FOUND;
}

// In the user's own language, asked for in UTF-16.
std::u16string ErrorText(int error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (length > 0 && buffer)
        text.assign(buffer, buffer + length);
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                             text.back() == u'.' || text.back() == u'\u3002'))
        text.pop_back();
    if (text.empty()) {
        const std::string number = std::to_string(error);
        text = u"Windows error " + std::u16string(number.begin(), number.end());
    }
    return text;
}
