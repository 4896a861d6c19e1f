// The store's Windows implementation, through the real Windows calls (under
// Wine in CI).
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sddl.h>
#undef FormatMessage

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codepage/CodePage.h"
#include "store/RegistrationFile.h"
#include "store/StoreSeams.h"
#include "platform/WindowsHandle_win.h"
#include "support/StoreWriting.h"
#include "platform/FolderFiles.h"

namespace fs = std::filesystem;

namespace {

// 场所注册 € with the CP936 euro sign at 0x80.
const std::string kAnswerBytes = "{\"EC\":0,\"NM\":\"\xB3\xA1\xCB\xF9\xD7\xA2\xB2\xE1 \x80\"}";
const fs::path kFolder = fs::path(L"注册文件");

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::wstring> Entries(const fs::path& folder)
{
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh working directory and %LOCALAPPDATA% for each test.
class StoreWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / (L"venue-test-" + std::to_wstring(std::random_device{}()));
        fs::create_directories(root_ / L"work");
        fs::create_directories(root_ / L"local");
        previous_ = fs::current_path();
        fs::current_path(root_ / L"work");
        ::_wputenv_s(L"LOCALAPPDATA", (root_ / L"local").c_str());
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path Work() const { return root_ / L"work"; }
    fs::path Recovery() const { return root_ / L"local" / L"venue-register"; }

    static void Store(const std::u16string& venue, const std::string& bytes = kAnswerBytes)
    {
        SafeGuard guard;
        PendingRegistrationFile(venue).Store(std::string(bytes), guard);
    }

private:
    fs::path root_;
    fs::path previous_;
};

std::wstring DaclOf(const fs::path& file)
{
    DWORD size = 0;
    ::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size))
        return L"(none)";
    wchar_t* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &text, nullptr))
        return L"(unreadable)";
    std::wstring out = text;
    ::LocalFree(text);
    return out;
}

bool SetDacl(const fs::path& file, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const bool set = ::SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                        descriptor);
    ::LocalFree(descriptor);
    return set;
}

}  // namespace

TEST_F(StoreWindows, StoresByteForByteAndReplacesWholeLeavingNoTemporary)
{
    Store(u"场所A");
    EXPECT_EQ(ReadBytes(kFolder / L"场所A.dat"), kAnswerBytes);
    Store(u"场所A", "{\"EC\":0,\"V\":2}");
    EXPECT_EQ(ReadBytes(kFolder / L"场所A.dat"), "{\"EC\":0,\"V\":2}");
    EXPECT_EQ(Entries(kFolder), std::vector<std::wstring>{L"场所A.dat"});
}

// ReplaceFileW: the file keeps the access list and attributes the operator
// (or an administrator) gave it.
TEST_F(StoreWindows, AReplacedFileKeepsItsSecurityDescriptorAndAttributes)
{
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    const fs::path file = kFolder / L"A.dat";
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
    // Only the owner and the administrators: not what the folder would give a new file.
    ASSERT_TRUE(SetDacl(file, L"D:P(A;;FA;;;OW)(A;;FA;;;BA)"));
    const std::wstring before = DaclOf(file);

    Store(u"A", "{\"EC\":0,\"NEW\":2}");
    EXPECT_EQ(ReadBytes(file), "{\"EC\":0,\"NEW\":2}");
    EXPECT_TRUE(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    if (before.find(L"D:P") == std::wstring::npos)
        GTEST_SKIP() << "this platform keeps no access list on a file (Wine 8 makes one from the Unix mode): "
                     << fs::path(before).string();
    EXPECT_EQ(DaclOf(file), before);
}

// Share mode 0: while the answer is awaited and written, nobody else opens
// the temporary or renames anything over it.
TEST_F(StoreWindows, NoOtherOpenerWhileTheTemporaryIsHeld)
{
    PendingRegistrationFile prepared(u"A");
    const fs::path temporary = kFolder / codepage::FromUtf8(prepared.TemporaryName());
    const HANDLE reader = ::CreateFileW(temporary.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    const DWORD readError = ::GetLastError();
    EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(readError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (reader != INVALID_HANDLE_VALUE)
        ::CloseHandle(reader);

    std::ofstream(kFolder / L"other", std::ios::binary) << "other";
    EXPECT_FALSE(::MoveFileExW((kFolder / L"other").c_str(), temporary.c_str(), MOVEFILE_REPLACE_EXISTING));

    SafeGuard guard;
    prepared.Store(std::string(kAnswerBytes), guard);
    EXPECT_EQ(ReadBytes(kFolder / L"A.dat"), kAnswerBytes);
}

// Found after the answer, a name Windows refuses would cost the issued file:
// each is refused before the request, and nothing is left behind.
TEST_F(StoreWindows, NamesWindowsCannotHoldAreRefusedBeforeAsking)
{
    fs::create_directories(kFolder / L"sub");
    struct Row {
        std::u16string venue;
        const char* why;
    };
    const Row rows[] = {
        {u"店:2", "a colon (a stream name on NTFS)"},
        {u"q?x", "a wildcard"},
        {u"a*b", "a wildcard"},
        {u"a|b", "a pipe"},
        {u"a\"b", "a quote"},
        {u"a<b>", "angle brackets"},
        {u"tab\tx", "a control character"},
        {u"dot.", "a trailing dot, which Windows would drop"},
        {u"space ", "a trailing space, which Windows would drop"},
        {u"CON", "the console"},
        {u"nul", "the null device, in any case"},
        {u"Com1", "a serial port"},
        {u"LPT9", "a printer port"},
        {u"aux.old", "a device name with an extension is still the device"},
        {u"sub\\CON", "a device name in a subfolder"},
        {u"..\\escape", "leaves the folder"},
        {u"sub\\..\\..\\escape", "leaves the folder through a subfolder"},
        {u"\\rooted", "a rooted name"},
        {u"sub\\", "no file name"},
        {u"", "no name at all"},
        {u"missing\\x", "a subfolder that does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_THROW(PendingRegistrationFile{row.venue}, EFCreateError) << codepage::ToUtf8(row.venue);
    }
    EXPECT_EQ(Entries(kFolder), std::vector<std::wstring>{L"sub"});
    EXPECT_TRUE(fs::is_empty(kFolder / L"sub"));

    try {
        PendingRegistrationFile prepared(u"NUL");
        ADD_FAILURE() << "NUL accepted";
    } catch (const EFCreateError& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message.starts_with("Cannot create file \"" + codepage::ToUtf8(Work().u16string()) +
                                        "\\注册文件\\NUL.dat\". Windows 不接受这个文件名"))
            << message;
    }

    // What Windows holds is stored, a subfolder's name included.
    Store(u"店2");
    Store(u"sub\\店3");
    Store(u"sub/店4");
    EXPECT_EQ(ReadBytes(kFolder / L"店2.dat"), kAnswerBytes);
    EXPECT_EQ(ReadBytes(kFolder / L"sub" / L"店3.dat"), kAnswerBytes);
    EXPECT_EQ(ReadBytes(kFolder / L"sub" / L"店4.dat"), kAnswerBytes);
}

// A link inside the registration folder could lead the file anywhere.
TEST_F(StoreWindows, ALinkInsideTheFolderIsNotFollowed)
{
    fs::create_directories(kFolder);
    fs::create_directories(Work() / L"elsewhere");
    fs::path elsewhere = Work() / L"elsewhere";
    const bool made = ::CreateSymbolicLinkW((kFolder / L"link").c_str(), elsewhere.c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!made || ::GetFileAttributesW((kFolder / L"link").c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Wine says it made the link and makes nothing; a Unix link made by
        // the build shows as a reparse point, as a Windows one would.
        const wchar_t* prepared = ::_wgetenv(L"VENUE_LINKED_FOLDER");
        if (!prepared)
            GTEST_SKIP() << "no folder link can be made here";
        fs::current_path(prepared);
        elsewhere = fs::path(prepared) / L"elsewhere";
    }
    ASSERT_TRUE(::GetFileAttributesW((kFolder / L"link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    try {
        PendingRegistrationFile prepared(u"link\\x");
        ADD_FAILURE() << "a link inside the folder was followed";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("注册文件夹里的链接或交接点不被跟随"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Whatever fails after the answer, the answer is in %LOCALAPPDATA%\venue-register.
TEST_F(StoreWindows, AFailureAfterTheAnswerReachesTheRecoveryFolder)
{
    {
        PendingRegistrationFile prepared(u"一号店");
        SafeGuard guard;
        try {
            StoreWriting(prepared, std::string(kAnswerBytes), guard, [](int, std::string_view) { return false; });
            ADD_FAILURE() << "a failed write was reported as stored";
        } catch (const EWriteError& e) {
            ASSERT_TRUE(fs::is_directory(Recovery()));
            const std::vector<std::wstring> kept = Entries(Recovery());
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_TRUE(kept[0].starts_with(L"一号店-")) << fs::path(kept[0]).string();
            EXPECT_EQ(ReadBytes(Recovery() / kept[0]), kAnswerBytes);
            EXPECT_EQ(codepage::ToUtf8(e.Message()),
                      "Stream write error\n服务器发来的注册文件已另存为 \"" +
                          codepage::ToUtf8((Recovery() / kept[0]).u16string()) + "\"");
        }
    }
    EXPECT_TRUE(fs::is_empty(kFolder));  // the temporary went with the prepared file
}

// Windows reaches a file by its 8.3 short name too: a venue named like
// another venue's short name must not replace that file.
TEST_F(StoreWindows, AnotherFilesShortNameIsRefusedBeforeAsking)
{
    Store(u"ABCDEFGHIJ", "{\"EC\":0,\"OTHER\":1}");
    const fs::path other = Work() / kFolder / L"ABCDEFGHIJ.dat";
    std::wstring shortPath(MAX_PATH, L'\0');
    shortPath.resize(::GetShortPathNameW(other.c_str(), shortPath.data(), MAX_PATH));
    const std::wstring shortName = fs::path(shortPath).stem().wstring();
    if (shortPath.empty() || shortName == L"ABCDEFGHIJ")
        GTEST_SKIP() << "this volume makes no short names";
    try {
        PendingRegistrationFile prepared(U16(shortName));
        ADD_FAILURE() << "the short name " << fs::path(shortName).string() << " was accepted";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("是已有文件 \"ABCDEFGHIJ.dat\" 的短文件名"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadBytes(other), "{\"EC\":0,\"OTHER\":1}");
    EXPECT_EQ(Entries(kFolder), std::vector<std::wstring>{L"ABCDEFGHIJ.dat"});
    // The venue's own name in another case is the same file, replaced.
    Store(u"abcdefghij");
    EXPECT_EQ(ReadBytes(other), kAnswerBytes);
}

// A subfolder reached through another folder's short name: "BRAN~LZT\一号"
// would store into venue "BranchOffice\一号"'s folder.
TEST_F(StoreWindows, AnotherFoldersShortNameIsRefusedBeforeAsking)
{
    fs::create_directories(kFolder / L"BranchOffice");
    Store(u"BranchOffice\\一号", "{\"EC\":0,\"OTHER\":1}");
    std::wstring shortPath(MAX_PATH, L'\0');
    shortPath.resize(::GetShortPathNameW((Work() / kFolder / L"BranchOffice").c_str(), shortPath.data(), MAX_PATH));
    const std::wstring shortName = fs::path(shortPath).filename().wstring();
    if (shortPath.empty() || shortName == L"BranchOffice")
        GTEST_SKIP() << "this volume makes no short names";
    try {
        PendingRegistrationFile prepared(U16(shortName) + u"\\一号");
        ADD_FAILURE() << "the short name " << fs::path(shortName).string() << " was accepted";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("是已有文件夹 \"BranchOffice\" 的短文件名"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadBytes(kFolder / L"BranchOffice" / L"一号.dat"), "{\"EC\":0,\"OTHER\":1}");
    EXPECT_EQ(Entries(kFolder / L"BranchOffice"), std::vector<std::wstring>{L"一号.dat"});
}

namespace {

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Makes a file look as old as a store that died long ago: older than any
// clean-up waits.
void Age(const fs::path& path)
{
    FILETIME old {};
    ULARGE_INTEGER ticks {};
    ::GetSystemTimeAsFileTime(&old);
    ticks.LowPart = old.dwLowDateTime;
    ticks.HighPart = old.dwHighDateTime;
    ticks.QuadPart -= 3600ull * 10'000'000;
    old.dwLowDateTime = ticks.LowPart;
    old.dwHighDateTime = ticks.HighPart;
    HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::SetFileTime(file, nullptr, nullptr, &old);
    ::CloseHandle(file);
}

const std::string kOldBytes = "{\"EC\":0,\"OLD\":1}";

}  // namespace

// A store killed inside its replace leaves its record naming the venue's
// file and, as the kill fell, the answer whole in its temporary, the old file
// under the store's own backup name, and either at the venue's name. The
// next store in the folder, of any venue, finishes it: the issued answer in
// place, nothing of the dead store's left.
TEST_F(StoreWindows, AReplaceCutOffIsFinishedByTheNextStore)
{
    struct Row {
        const char* when;
        bool answerInTemporary;
        bool oldAsBackup;
        std::string atName;  // what the venue's name holds when the store died; "" for nothing
        std::string after;   // and after the next store
    };
    const Row rows[] = {
        {"between ReplaceFileW's steps", true, true, "", kAnswerBytes},
        {"right before ReplaceFileW", true, false, kOldBytes, kAnswerBytes},
        {"before the backup's removal", false, true, kAnswerBytes, kAnswerBytes},
        {"with the new file gone", false, true, "", kOldBytes},
    };
    const std::wstring temporary = L".tmp-4242.0.17";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        fs::remove_all(kFolder);
        fs::create_directories(kFolder);
        WriteFile(kFolder / (temporary + L".target"), "A.dat");
        if (row.answerInTemporary)
            WriteFile(kFolder / temporary, kAnswerBytes);
        if (row.oldAsBackup)
            WriteFile(kFolder / (temporary + L".old"), kOldBytes);
        if (!row.atName.empty())
            WriteFile(kFolder / L"A.dat", row.atName);
        for (const auto& entry : fs::directory_iterator(kFolder))
            Age(entry.path());
        Store(u"B");
        EXPECT_EQ(ReadBytes(kFolder / L"A.dat"), row.after);
        EXPECT_EQ(Entries(kFolder), (std::vector<std::wstring>{L"A.dat", L"B.dat"}));
        EXPECT_FALSE(fs::exists(Recovery()) && !fs::is_empty(Recovery()));
    }
    // A store replacing right now holds its record: nothing of it is touched.
    fs::remove_all(kFolder);
    fs::create_directories(kFolder);
    WriteFile(kFolder / (temporary + L".target"), "A.dat");
    WriteFile(kFolder / temporary, kAnswerBytes);
    WriteFile(kFolder / (temporary + L".old"), kOldBytes);
    for (const auto& entry : fs::directory_iterator(kFolder))
        Age(entry.path());
    HANDLE live = ::CreateFileW((kFolder / (temporary + L".target")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    Store(u"B");
    ::CloseHandle(live);
    EXPECT_EQ(Entries(kFolder), (std::vector<std::wstring>{temporary, temporary + L".old", temporary + L".target",
                                                           L"B.dat"}));
}

// Whatever an operator keeps beside the registration files, named like a
// backup or reached through a short name, held open by a viewer or a folder,
// is never written over, moved or deleted, and stands in no store's way.
TEST_F(StoreWindows, TheOperatorsOwnOldFilesAreNeverTouched)
{
    fs::create_directories(kFolder / L"X.old");  // a venue "X.old\Y"'s folder
    WriteFile(kFolder / L"B.dat", kOldBytes);
    WriteFile(kFolder / L"B.old", "B, kept by the operator");
    WriteFile(kFolder / L"C.old", "C, renamed by the operator");
    WriteFile(kFolder / L"abcdefghijk.old", "another venue's copy");
    WriteFile(kFolder / L"E.old", "E, open in a viewer");
    for (const auto& entry : fs::directory_iterator(kFolder))
        Age(entry.path());
    HANDLE viewer = ::CreateFileW((kFolder / L"E.old").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> venues{u"B", u"C", u"X", u"E"};
    std::wstring shortPath(MAX_PATH, L'\0');
    shortPath.resize(::GetShortPathNameW((Work() / kFolder / L"abcdefghijk.old").c_str(), shortPath.data(), MAX_PATH));
    const std::wstring shortStem = fs::path(shortPath).stem().wstring();
    const bool shortNames = !shortPath.empty() && shortStem != L"abcdefghijk";
    if (shortNames)
        venues.push_back(fs::path(shortStem).u16string());  // "ABCD~VYQ" under Wine, "ABCDEF~1" on NTFS
    for (const std::u16string& venue : venues) {
        SCOPED_TRACE(fs::path(venue).string());
        Store(venue);
        EXPECT_EQ(ReadBytes(kFolder / fs::path(venue + u".dat")), kAnswerBytes);
    }
    ::CloseHandle(viewer);
    EXPECT_EQ(ReadBytes(kFolder / L"B.old"), "B, kept by the operator");
    EXPECT_EQ(ReadBytes(kFolder / L"C.old"), "C, renamed by the operator");
    EXPECT_EQ(ReadBytes(kFolder / L"abcdefghijk.old"), "another venue's copy");
    EXPECT_EQ(ReadBytes(kFolder / L"E.old"), "E, open in a viewer");
    EXPECT_TRUE(fs::is_directory(kFolder / L"X.old"));
    EXPECT_EQ(Entries(kFolder).size(), venues.size() + 5);  // each venue's file, the five of the operator's
    EXPECT_FALSE(fs::exists(Recovery()) && !fs::is_empty(Recovery()));
    if (!shortNames)
        std::cout << "this volume makes no short names: the short alias was not tried\n";
}

// The replace deletes the old file: a viewer holding it without delete
// sharing is found before the code is used up.
TEST_F(StoreWindows, AnOldFileThatAnotherProgramHoldsIsRefusedBeforeAsking)
{
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    const fs::path file = Work() / kFolder / L"A.dat";
    HANDLE viewer = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    try {
        PendingRegistrationFile prepared(u"A");
        ADD_FAILURE() << "a held file was accepted";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("A.dat\". 它正被另一个程序打开"), std::string::npos) << e.what();
    }
    ::CloseHandle(viewer);
    // A reader that shares deletion does not stand in the way.
    viewer = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    PendingRegistrationFile prepared(u"A");
    ::CloseHandle(viewer);
    EXPECT_EQ(Entries(kFolder).size(), 2u);  // the old file and the temporary
}

// A viewer that opens the old file while the server thinks: the replace
// fails, the answer goes to the recovery folder, and the message says why
// as the check before asking would have.
TEST_F(StoreWindows, AnOldFileOpenedWhileTheServerThinksIsSaidAsBeforeAsking)
{
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    const fs::path file = Work() / kFolder / L"A.dat";
    HANDLE viewer = INVALID_HANDLE_VALUE;
    {
        PendingRegistrationFile prepared(u"A");
        viewer = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
        SafeGuard guard;
        try {
            prepared.Store(std::string(kAnswerBytes), guard);
            ADD_FAILURE() << "replaced a file another program holds";
        } catch (const EFCreateError& e) {
            EXPECT_NE(std::string(e.what()).find("A.dat\". 它正被另一个程序打开"), std::string::npos) << e.what();
        }
    }
    ::CloseHandle(viewer);
    EXPECT_EQ(ReadBytes(file), "{\"EC\":0,\"OLD\":1}");
    ASSERT_EQ(Entries(Recovery()).size(), 1u);
    EXPECT_EQ(ReadBytes(Recovery() / Entries(Recovery())[0]), kAnswerBytes);
}

// ReplaceFileW's documented half-done failures, played through the seam
// (Wine's ReplaceFileW cannot make them): the venue's name is never left
// without a file, and the message says where the old one is.
namespace {
int HalfDone(const wchar_t* replaced, const wchar_t* backup, DWORD error)
{
    ::MoveFileExW(replaced, backup, 0);  // the old file moved aside, the new one not moved in
    ::SetLastError(error);
    return FALSE;
}
int Fails1176(const wchar_t* replaced, const wchar_t*, const wchar_t* backup)
{
    return HalfDone(replaced, backup, ERROR_UNABLE_TO_MOVE_REPLACEMENT);
}
int Fails1177(const wchar_t* replaced, const wchar_t*, const wchar_t* backup)
{
    return HalfDone(replaced, backup, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}
}  // namespace

TEST_F(StoreWindows, AHalfDoneReplaceIsUndone)
{
    struct Row {
        const char* what;
        ReplaceFileCall call;
        std::string stored;  // what the venue's name holds afterwards
        bool recovered;      // the answer went to the recovery folder
    };
    const Row rows[] = {
        {"1176: the new file moved into place", Fails1176, kAnswerBytes, false},
        {"1177: the old file put back", Fails1177, "{\"EC\":0,\"OLD\":1}", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(kFolder);
        fs::remove_all(Recovery());
        Store(u"A", "{\"EC\":0,\"OLD\":1}");
        SetStoreSeams({.replace = row.call});
        try {
            Store(u"A");
            EXPECT_FALSE(row.recovered);
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(row.recovered) << e.what();
            EXPECT_NE(std::string(e.what()).find("原来的注册文件已恢复原样"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(".tmp-"), std::string::npos) << e.what();
            ASSERT_EQ(Entries(Recovery()).size(), 1u);
            EXPECT_EQ(ReadBytes(Recovery() / Entries(Recovery())[0]), kAnswerBytes);
        }
        SetStoreSeams({});
        EXPECT_EQ(ReadBytes(kFolder / L"A.dat"), row.stored);
        EXPECT_EQ(Entries(kFolder), std::vector<std::wstring>{L"A.dat"});  // no backup, no temporary left
    }
}

// A volume without room for the largest answer refuses before the request
// (a small tmpfs that the test's wrapper mounts and names).
TEST_F(StoreWindows, AFullVolumeIsRefusedBeforeAsking)
{
    const wchar_t* small = ::_wgetenv(L"VENUE_SMALL_VOLUME");
    if (!small)
        GTEST_SKIP() << "no small volume was mounted for this test";
    fs::current_path(small);
    try {
        PendingRegistrationFile prepared(u"一号店");
        ADD_FAILURE() << "a full volume was accepted";
    } catch (const EFCreateError& e) {
        // Wine cannot allocate: the room was asked of the volume by writing it.
        const std::u16string refused = u"Cannot create file \"" + fs::path(small).u16string() +
                                       u"\\注册文件\\一号店.dat\". " + ErrorText(ERROR_DISK_FULL) + u" (16.0 MiB needed, ";
        EXPECT_EQ(e.Message().substr(0, refused.size()), refused) << e.what();
        EXPECT_TRUE(e.Message().ends_with(u" MiB free)")) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(fs::path(small) / kFolder));
}
