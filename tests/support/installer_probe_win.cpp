// What windows_installer_test.sh needs from inside Wine, where a shell
// command cannot reach:
//   installer_probe hold FILE READY     opens FILE sharing reading only, as a
//                                       backup or checksum tool does, makes
//                                       READY, and holds FILE until ended
//   installer_probe run-registered NAME runs the installed-apps entry's value
//                                       NAME as Windows runs it (the command
//                                       line as written, CreateProcessW) and
//                                       ends with its status
//   installer_probe clipboard           writes the clipboard's text, UTF-8
#include "platform/WindowsHandle_win.h"

#include <cstdio>
#include <string>

namespace {

// Relative to HKEY_CURRENT_USER, the root RunRegistered passes with it in both of its reads.
constexpr wchar_t kEntry[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\venue-register";

// Returns 125 so that a caller can write return Fail(...); wmain ends with the same status on a
// bad command line.
int Fail(const char* what)
{
    std::fprintf(stderr, "installer_probe: %s (error %lu)\n", what, ::GetLastError());
    return 125;
}

// Converts in two passes: the first call has no buffer and only returns the byte count, the second
// fills a string of that size. The length is passed explicitly, so no terminator is counted or
// written; a lone U+00E9 gives 2 bytes, and empty text writes nothing.
void WriteUtf8(const std::wstring& text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // Puts the "running:" line out before RunRegistered starts the command.
    std::fflush(stdout);
}

int Hold(const wchar_t* file, const wchar_t* ready)
{
    // Until this handle closes, opening the file for writing or deletion fails with a sharing
    // violation, while readers that share reading still get in.
    const WindowsHandle held(::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.valid())
        return Fail("cannot open the file");
    // Made only once the file is held, so its existence tells the waiting script that the hold is
    // in place. It stays open unshared during the sleep: a waiter can check that it exists but not
    // read it.
    const WindowsHandle mark(::CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
    if (!mark.valid())
        return Fail("cannot make the ready file");
    ::Sleep(INFINITE);
    return 0;
}

int RunRegistered(const wchar_t* name)
{
    // The size is in bytes and includes the terminator: a value of "a.exe" needs 12 bytes, thus 6
    // wchar_t in the string below.
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kEntry, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return Fail("no such value in the installed-apps entry");
    std::wstring command(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, kEntry, name, RRF_RT_REG_SZ, nullptr, command.data(), &size) !=
        ERROR_SUCCESS)
        return Fail("cannot read the value");
    // Cuts at the first null, since the terminator lies inside the string's length and would
    // otherwise be printed with the command.
    command.resize(command.find(L'\0'));
    WriteUtf8(L"running: " + command + L"\n");
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    // With no application name, Windows finds the program by parsing the command line, so the
    // value's own quoting is put to use. CreateProcessW may write into that buffer, hence the
    // mutable string.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return Fail("cannot start the command");
    const WindowsHandle process(started.hProcess);
    const WindowsHandle thread(started.hThread);
    DWORD status = 0;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.get(), &status))
        return Fail("cannot wait for the command");
    return static_cast<int>(status);
}

// The clipboard is opened and closed, its data locked and unlocked, by these.
class OpenedClipboard {
public:
    OpenedClipboard() noexcept : open_(::OpenClipboard(nullptr)) {}
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    ~OpenedClipboard()
    {
        if (open_)
            ::CloseClipboard();
    }
    bool open() const noexcept { return open_; }

private:
    BOOL open_;
};

class LockedGlobal {
public:
    explicit LockedGlobal(HANDLE memory) noexcept : memory_(memory), data_(memory ? ::GlobalLock(memory) : nullptr) {}
    LockedGlobal(const LockedGlobal&) = delete;
    LockedGlobal& operator=(const LockedGlobal&) = delete;
    ~LockedGlobal()
    {
        if (data_)
            ::GlobalUnlock(memory_);
    }
    const void* data() const noexcept { return data_; }

private:
    HANDLE memory_;
    void* data_;
};

int Clipboard()
{
    // Declared before the lock, so it is destroyed after it: the data is unlocked before the
    // clipboard closes.
    const OpenedClipboard clipboard;
    if (!clipboard.open())
        return Fail("cannot open the clipboard");
    // The memory stays the clipboard's own, so it is unlocked but never freed here.
    const LockedGlobal text(::GetClipboardData(CF_UNICODETEXT));
    if (!text.data())
        return Fail("no text on the clipboard");
    WriteUtf8(static_cast<const wchar_t*>(text.data()));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (verb == L"hold" && argc == 4)
        return Hold(argv[2], argv[3]);
    // Argument counts must match exactly; an extra or absent one falls through to the usage line.
    if (verb == L"run-registered" && argc == 3)
        return RunRegistered(argv[2]);
    if (verb == L"clipboard" && argc == 2)
        return Clipboard();
    std::fprintf(stderr, "usage: installer_probe hold FILE READY | run-registered NAME | clipboard\n");
    return 125;
}
