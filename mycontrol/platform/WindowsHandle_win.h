#pragma once
// For the Windows implementation files only: a kernel handle owned by one
// object, a descriptor of the C runtime made from one (so that the program's
// portable code writes through it), and the wide paths the W functions take.

// Lean: the COM headers would clash with the program's own IID_IUnknown.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// A macro of windows.h that would rename the program's FormatMessage.
#undef FormatMessage

#include <fcntl.h>
#include <io.h>

#include <string>
#include <utility>

#include "codepage/CodePage.h"
#include "platform/FileDescriptor.h"

class WindowsHandle {
public:
    explicit WindowsHandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
    WindowsHandle(const WindowsHandle&) = delete;
    WindowsHandle& operator=(const WindowsHandle&) = delete;
    WindowsHandle(WindowsHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    WindowsHandle& operator=(WindowsHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~WindowsHandle() { Close(); }

    HANDLE get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void Close() noexcept
    {
        if (valid())
            ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }

private:
    HANDLE handle_;
};

// The C runtime takes the handle over: closing the descriptor closes it.
// Binary, so that no byte of an answer is translated.
inline FileDescriptor DescriptorOf(WindowsHandle&& handle, int flags = 0) noexcept
{
    if (!handle.valid())
        return FileDescriptor();
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
    if (fd < 0)
        return FileDescriptor();  // `handle` still owns it and closes it
    handle.release();
    return FileDescriptor(fd);
}

inline HANDLE HandleOf(const FileDescriptor& fd) noexcept
{
    return fd.get() < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()));
}

inline std::wstring Wide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline std::wstring Wide(const std::string& utf8)
{
    return Wide(codepage::FromUtf8(utf8));
}

inline std::u16string U16(const std::wstring& wide)
{
    return std::u16string(wide.begin(), wide.end());
}

// What the W functions give back, as UTF-8 like every path in the program.
inline std::string Utf8(const std::wstring& wide)
{
    return codepage::ToUtf8(U16(wide));
}

// Opens a folder to be held: it can be read and have files made in it, and
// while held it can be neither renamed nor removed (no delete sharing).
// `throughLink`: a junction or link at the path itself is followed;
// otherwise it is opened as it stands, and the caller sees its attributes.
inline WindowsHandle OpenHeldFolder(const std::wstring& path, bool throughLink) noexcept
{
    return WindowsHandle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | (throughLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                                       nullptr));
}
