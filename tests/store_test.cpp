#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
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
    StoreRegistrationFile(venue, answerBytes, guard);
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

// The path and the kind of error; the system's text is whatever the locale says.
std::string CreateErrorFor(const fs::path& workDir, const std::u16string& venue, int error)
{
    const std::string folder = workDir == "/" ? "/注册文件/" : workDir.string() + "/注册文件/";
    return "Cannot create file \"" + folder + codepage::ToUtf8(venue) + ".dat\". " +
           codepage::ToUtf8(codepage::SystemErrorText(error));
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
        EXPECT_EQ(std::string(e.what()), CreateErrorFor(dir.Path(), u"A", ENOTDIR));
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
            _exit(std::string(e.what()) == CreateErrorFor(dir.Path(), u"A", EACCES) ? 0 : 1);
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
        int error;            // 0: stored
        std::u16string written;  // where it lands, relative to the folder
    };
    const Row rows[] = {
        {u"../x", false, EACCES, u""},
        {u"a/../../b", true, EACCES, u""},
        {u"..", false, EACCES, u""},
        {u"sub/v", false, ENOENT, u""},
        {u"分店/一号", false, ENOENT, u""},
        {u"sub/v", true, 0, u"sub/v.dat"},
        {u"/v", false, 0, u"v.dat"},          // an empty first component stays inside
        {u"sub//v", true, 0, u"sub/v.dat"},
        {u"..v", false, 0, u"..v.dat"},
        {u"sub/", true, EINVAL, u""},          // no file name left
        {std::u16string(300, u'场'), false, ENAMETOOLONG, u""},
        {u"sub/" + std::u16string(84, u'场'), true, ENAMETOOLONG, u""},  // 252 bytes + ".dat"
        {u"sub/" + std::u16string(83, u'场'), true, 0, u"sub/" + std::u16string(83, u'场') + u".dat"},
        {u"escape/v", false, EACCES, u""},  // a link out of the folder
        {std::u16string(u"v\0/../../x", 10), false, EINVAL, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(codepage::ToUtf8(row.venue));
        TempWorkDir dir;
        fs::create_directories(kFolder);
        if (row.makeSubfolder)
            fs::create_directory(kFolder / "sub");
        fs::create_directory("outside");
        fs::create_directory_symlink(dir.Path() / "outside", kFolder / "escape");
        // The check before asking the server and the store itself agree.
        try {
            CheckRegistrationFile(row.venue);
            EXPECT_EQ(row.error, 0);
        } catch (const EFCreateError& e) {
            EXPECT_EQ(codepage::ToUtf8(e.Message()), CreateErrorFor(dir.Path(), row.venue, row.error));
        }
        try {
            Store(row.venue);
            EXPECT_EQ(row.error, 0);
            EXPECT_EQ(ReadBytes(kFolder / fs::u8path(codepage::ToUtf8(row.written))), kAnswerBytes);
        } catch (const EFCreateError& e) {
            EXPECT_EQ(codepage::ToUtf8(e.Message()), CreateErrorFor(dir.Path(), row.venue, row.error));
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

// Runs `body` as an unprivileged user (root may write anywhere); true when it returned true.
template <class F>
bool AsUnprivilegedUser(F body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Store, AWorkingDirectoryThatCannotHoldTheFolderNamesTheRealCause)
{
    TempWorkDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(AsUnprivilegedUser([&] {
        try {
            CheckRegistrationFile(u"A");
        } catch (const EFCreateError& e) {
            return codepage::ToUtf8(e.Message()) == CreateErrorFor(dir.Path(), u"A", EACCES);
        }
        return false;
    }));
    EXPECT_FALSE(fs::exists(kFolder));
}

TEST(Store, TheFullPathHasNoDoubledSeparatorAtTheRoot)
{
    TempWorkDir dir;
    fs::current_path("/");
    try {
        CheckRegistrationFile(u"../x");  // refused before anything is made
        FAIL() << "accepted";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(codepage::ToUtf8(e.Message()), CreateErrorFor("/", u"../x", EACCES));
    }
}

TEST(Store, AFolderThatAnotherUserControlsIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    struct Row {
        const char* name;
        std::function<void(const fs::path& dir)> make;
        int error;
    };
    const uid_t other = 65534;
    const Row rows[] = {
        {"folder owned by another user", [&](const fs::path&) {
             fs::create_directory(kFolder);
             ASSERT_EQ(chown(kFolder.c_str(), other, other), 0);
         }, EACCES},
        {"link owned by another user, to our folder", [&](const fs::path& dir) {
             fs::create_directory(dir / "ours");
             fs::create_directory_symlink(dir / "ours", kFolder);
             ASSERT_EQ(lchown(kFolder.c_str(), other, other), 0);
         }, EACCES},
        {"our link to another user's folder", [&](const fs::path& dir) {
             fs::create_directory(dir / "theirs");
             ASSERT_EQ(chown((dir / "theirs").c_str(), other, other), 0);
             fs::create_directory_symlink(dir / "theirs", kFolder);
         }, EACCES},
        {"our link to our own folder", [&](const fs::path& dir) {
             fs::create_directory(dir / "ours");
             fs::create_directory_symlink(dir / "ours", kFolder);
         }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempWorkDir dir;
        row.make(dir.Path());
        try {
            CheckRegistrationFile(u"A");
            Store(u"A");
            EXPECT_EQ(row.error, 0);
            EXPECT_EQ(ReadBytes(kFolder / "A.dat"), kAnswerBytes);
        } catch (const EFCreateError& e) {
            EXPECT_EQ(codepage::ToUtf8(e.Message()), CreateErrorFor(dir.Path(), u"A", row.error));
            EXPECT_FALSE(fs::exists(kFolder / "A.dat"));
        }
    }
}

TEST(Store, InvalidCodePageBytesAreStoredAsReceived)
{
    TempWorkDir dir;
    std::string bytes = "{\"EC\":0,\"X\":\"\xFF \x81\x30\x81\x30 \xD6\xD0\x81 \x80\"}";
    Store(u"A", bytes);
    EXPECT_EQ(ReadBytes(kFolder / "A.dat"), bytes);
}

}  // namespace
