// The program file as Windows meets it: "venue-register --version" typed
// into a console (a window program has no console of its own, so it must find
// its parent's, write there in full, Chinese included, and leave the console
// as it found it), and the icon and version that Explorer, the taskbar and the
// installed-apps list read from the file.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/WindowsHandle_win.h"

namespace {

// Everything the console shows, row after row, trailing blanks dropped.
std::wstring ConsoleText()
{
    WindowsHandle screen(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (!screen.valid())
        return L"<no CONOUT$>";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen.get(), &info))
        return L"<no screen buffer>";
    std::wstring text;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(screen.get(), line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &read);
        line.resize(read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += line + L'\n';
    }
    return text;
}

// Started as cmd.exe starts a window program: handed no handles and no
// console, so that it must attach to this one itself. (Without
// DETACHED_PROCESS, Wine would hand it the console anyway.)
DWORD RunInThisConsole(const std::wstring& arguments)
{
    std::wstring command = L"\"" + Wide("Z:" VENUE_REGISTER_EXE) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup, &process))
        return ::GetLastError() | 0x80000000u;
    WindowsHandle thread(process.hThread);
    WindowsHandle child(process.hProcess);
    if (::WaitForSingleObject(child.get(), 60'000) != WAIT_OBJECT_0)
        return 0xFFFFFFFFu;
    DWORD status = 0;
    ::GetExitCodeProcess(child.get(), &status);
    return status;
}

TEST(Console, VersionAndHelpPrintIntoTheConsoleTheyAreTypedIn)
{
    // A console of the test's own, as an operator's cmd.exe would have.
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    ::SetConsoleOutputCP(936);

    EXPECT_EQ(RunInThisConsole(L"--version"), 0u);
    EXPECT_EQ(RunInThisConsole(L"--help"), 0u);
    const std::wstring shown = ConsoleText();
    ::FreeConsole();

    EXPECT_NE(shown.find(L"venue-register " + Wide(VENUE_VERSION) + L"\n"), std::wstring::npos) << Utf8(shown);
    EXPECT_NE(shown.find(L"registration server: "), std::wstring::npos) << Utf8(shown);
    EXPECT_NE(shown.find(L"Opens the venue registration window (场所注册)"), std::wstring::npos) << Utf8(shown);
}

TEST(Console, TheConsolesCodePageIsLeftAsItWas)
{
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    ASSERT_TRUE(::SetConsoleOutputCP(936));

    EXPECT_EQ(RunInThisConsole(L"--version"), 0u);
    const UINT after = ::GetConsoleOutputCP();
    ::FreeConsole();
    // The operator's next commands print in the console's own code page.
    EXPECT_EQ(after, 936u);
}

std::wstring VersionValue(const std::vector<char>& info, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
    if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
        return L"<no " + std::wstring(name) + L">";
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(ProgramFile, CarriesItsIconAndVersion)
{
    const std::wstring exe = Wide("Z:" VENUE_REGISTER_EXE);
    DWORD ignored = 0;
    std::vector<char> info(::GetFileVersionInfoSizeW(exe.c_str(), &ignored));
    ASSERT_FALSE(info.empty()) << "no version resource";
    ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));

    EXPECT_EQ(VersionValue(info, L"ProductName"), L"场所注册");
    EXPECT_EQ(VersionValue(info, L"FileDescription"), L"场所注册");
    EXPECT_EQ(VersionValue(info, L"ProductVersion"), Wide(VENUE_VERSION));
    EXPECT_EQ(VersionValue(info, L"FileVersion"), Wide(VENUE_VERSION));
    EXPECT_EQ(VersionValue(info, L"CompanyName"), L"Venue registration maintainers");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string dotted = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
                               "." + std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(dotted, VENUE_VERSION);

    // The icon the shortcut and DisplayIcon ("venue-register.exe,0") point at.
    const HMODULE image = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << ::GetLastError();
    EXPECT_NE(::FindResourceW(image, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_GROUP_ICON)), nullptr);
    ::FreeLibrary(image);
}

// The application manifest, read back as Windows reads it before the program runs.
TEST(ProgramFile, CarriesItsManifest)
{
    const std::wstring exe = Wide("Z:" VENUE_REGISTER_EXE);
    const HMODULE image = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << ::GetLastError();
    const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_MANIFEST));
    ASSERT_NE(found, nullptr) << "no manifest";
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
    const std::string manifest(bytes, ::SizeofResource(image, found));
    ::FreeLibrary(image);
    for (const char* wanted : {
             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
             ">PerMonitorV2</dpiAwareness>",
             ">true</dpiAware>",
             ">true</longPathAware>",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
         })
        EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
}

}  // namespace
