#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "mainFrm/RegistrationFile.h"
#include "support/TempWorkDir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFolder = fs::u8path(u8"注册文件");
// 场所注册 € with the CP936 euro sign at 0x80.
const std::string kAnswerBytes = "{\"EC\":0,\"NM\":\"\xB3\xA1\xCB\xF9\xD7\xA2\xB2\xE1 \x80\"}";

void Store(const std::u16string& venue, const std::string& answerBytes = kAnswerBytes)
{
    SafeGuard guard;
    StoreRegistrationFile(venue, codepage::Widen(answerBytes), guard);
    EXPECT_TRUE(guard);  // the stream is still held for the caller
}

std::vector<std::string> FolderEntries(const fs::path& folder = kFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string CreateErrorFor(const TempWorkDir& dir, const std::u16string& venue, const std::string& reason)
{
    return "Cannot create file \"" + dir.Path().string() + "/注册文件/" + codepage::ToUtf8(venue) + ".dat\". " + reason;
}

TEST(Store, CreatesTheFolderAndKeepsTheAnswerByteForByte)
{
    TempWorkDir dir;
    Store(u"场所A");
    EXPECT_EQ(ReadBytes(kFolder / fs::u8path(u8"场所A.dat")), kAnswerBytes);
    EXPECT_EQ(FolderEntries().size(), 1u);  // no temporary file left behind
}

TEST(Store, ASecondStoreReplacesTheFirst)
{
    TempWorkDir dir;
    Store(u"A", "{\"EC\":0,\"V\":1,\"LONG\":\"" + std::string(1000, 'x') + "\"}");
    Store(u"A", "{\"EC\":0,\"V\":2}");
    EXPECT_EQ(ReadBytes(kFolder / "A.dat"), "{\"EC\":0,\"V\":2}");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"A.dat"});
}

TEST(Store, FolderThatIsAFileIsACreationError)
{
    TempWorkDir dir;
    WriteBytes(kFolder, "not a folder");
    try {
        Store(u"A");
        FAIL() << "stored";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), CreateErrorFor(dir, u"A", "Not a directory"));
    }
}

TEST(Store, ReadOnlyFolderIsACreationErrorAndKeepsTheOldFile)
{
    TempWorkDir dir;
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    fs::permissions(dir.Path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::permissions(kFolder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root may write anywhere, so the attempt runs as an unprivileged user.
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        try {
            Store(u"A");
        } catch (const EFCreateError& e) {
            _exit(std::string(e.what()) == CreateErrorFor(dir, u"A", "Permission denied") ? 0 : 1);
        }
        _exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(kFolder / "A.dat"), "{\"EC\":0,\"OLD\":1}");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"A.dat"});
}

TEST(Store, AWriteThatStopsHalfwayKeepsTheOldFileAndLeavesNoTemporary)
{
    TempWorkDir dir;
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    // A file size limit stands in for a full disk: the write stops after 10 bytes.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(
        {
            try {
                Store(u"A", "{\"EC\":0,\"NEW\":\"" + std::string(100, 'x') + "\"}");
            } catch (const EWriteError& e) {
                EXPECT_STREQ(e.what(), "Stream write error");
                throw;
            }
        },
        EWriteError);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(ReadBytes(kFolder / "A.dat"), "{\"EC\":0,\"OLD\":1}");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"A.dat"});
}

TEST(Store, VenueNamesStayInsideTheFolder)
{
    struct Row {
        std::u16string venue;
        bool makeSubfolder;
        std::string error;    // empty: stored
        std::string written;  // where it lands, relative to the folder
    };
    const Row rows[] = {
        {u"../x", false, "Permission denied", ""},
        {u"a/../../b", true, "Permission denied", ""},
        {u"..", false, "Permission denied", ""},
        {u"sub/v", false, "No such file or directory", ""},
        {u"sub/v", true, "", "sub/v.dat"},
        {u"/v", false, "", "v.dat"},          // an empty first component stays inside
        {u"sub//v", true, "", "sub/v.dat"},
        {u"..v", false, "", "..v.dat"},
        {u"escape/v", false, "Permission denied", ""},  // a link out of the folder
        {std::u16string(u"v\0/../../x", 10), false, "Invalid argument", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(codepage::ToUtf8(row.venue));
        TempWorkDir dir;
        fs::create_directories(kFolder);
        if (row.makeSubfolder)
            fs::create_directory(kFolder / "sub");
        fs::create_directory("outside");
        fs::create_directory_symlink(dir.Path() / "outside", kFolder / "escape");
        try {
            Store(row.venue);
            EXPECT_EQ(row.error, "");
            EXPECT_EQ(ReadBytes(kFolder / row.written), kAnswerBytes);
        } catch (const EFCreateError& e) {
            EXPECT_EQ(codepage::ToUtf8(e.Message()), CreateErrorFor(dir, row.venue, row.error));
        }
        // Nothing may appear outside the folder, whatever the name.
        std::vector<std::string> top;
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
            if (entry.is_regular_file() && entry.path().string().find("/注册文件/") == std::string::npos)
                top.push_back(entry.path().string());
        EXPECT_TRUE(top.empty()) << top.front();
        EXPECT_TRUE(fs::is_empty("outside"));
    }
}

}  // namespace
