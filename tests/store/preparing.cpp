#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <system_error>
#include <atomic>
#include <fcntl.h>
#include <stdio.h>
#include <sched.h>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "store/KeepAnswer.h"
#include "store/RegistrationFile.h"
#include "support/StoreWriting.h"
#include "uSafeObj/LogThread.h"
#include "support/ExfatStick.h"
#include "support/TempWorkDir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFolder = fs::u8path(u8"注册文件");
// 场所注册 € with the CP936 euro sign at 0x80.
const std::string kAnswerBytes = "{\"EC\":0,\"NM\":\"\xB3\xA1\xCB\xF9\xD7\xA2\xB2\xE1 \x80\"}";

// The check made before the request: the prepared file, dropped unused.
void Check(const std::u16string& venue)
{
    PendingRegistrationFile prepared(venue);
}

void Store(const std::u16string& venue, const std::string& answerBytes = kAnswerBytes)
{
    SafeGuard guard;
    PendingRegistrationFile(venue).Store(std::string(answerBytes), guard);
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

// The state folder the recovery copy goes to, for one test.
class StateHome {
public:
    explicit StateHome(const fs::path& path) : path_(path)
    {
        const char* old = getenv("XDG_STATE_HOME");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome() { had_ ? setenv("XDG_STATE_HOME", old_.c_str(), 1) : unsetenv("XDG_STATE_HOME"); }
    fs::path Folder() const { return path_ / "venue-register"; }

private:
    fs::path path_;
    bool had_ = false;
    std::string old_;
};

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
    const StateHome state(dir.Path() / "state");
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    // A file size limit stands in for a disk that fails after the room was
    // taken (a stick pulled): the write stops after 10 bytes.
    auto prepared = std::make_unique<PendingRegistrationFile>(u"A");
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string answer = "{\"EC\":0,\"NEW\":\"" + std::string(100, 'x') + "\"}";
    try {
        SafeGuard guard;
        prepared->Store(std::string(answer), guard);
        ADD_FAILURE() << "stored";
    } catch (const EAnswerNotKept& e) {
        // The limit keeps the recovery copy out too: the bytes go on with the error.
        EXPECT_TRUE(std::string(e.what()).starts_with("Stream write error\n服务器发来的注册文件也无法另存：")) << e.what();
        EXPECT_EQ(*e.Answer(), answer);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(ReadBytes(kFolder / "A.dat"), "{\"EC\":0,\"OLD\":1}");
    prepared.reset();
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
        {u"escape/v", false, ELOOP, u""},  // a link inside the folder, here leading out of it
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
            Check(row.venue);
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
            Check(u"A");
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
        Check(u"../x");  // refused before anything is made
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
            Check(u"A");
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

// Root can make things belong to another user and mount a small file system.
bool IsRoot()
{
    return geteuid() == 0;
}

TEST(Store, WhatCannotBeStoredIsRefusedBeforeAskingAndNothingIsLeft)
{
    struct Row {
        const char* name;
        std::function<void(const fs::path& dir)> make;
        std::u16string venue;
        int error;
        bool needsRoot = false;
    };
    const Row rows[] = {
        {"a folder at the name", [](const fs::path&) { fs::create_directories(kFolder / "A.dat"); }, u"A", EISDIR},
        {"a FIFO at the name", [](const fs::path&) {
             fs::create_directory(kFolder);
             ASSERT_EQ(mkfifo((kFolder / "A.dat").c_str(), 0600), 0);
         }, u"A", EEXIST},
        {"a link to a folder at the name", [](const fs::path& dir) {
             fs::create_directories(kFolder);
             fs::create_directory(dir / "elsewhere");
             fs::create_directory_symlink(dir / "elsewhere", kFolder / "A.dat");
         }, u"A", EISDIR},
        {"a link inside the folder, to a folder of ours", [](const fs::path& dir) {
             fs::create_directories(kFolder);
             fs::create_directory(dir / "sub");
             fs::create_directory_symlink(dir / "sub", kFolder / "sub");
         }, u"sub/A", ELOOP},
        {"a subfolder of another user", [](const fs::path&) {
             fs::create_directories(kFolder / "sub");
             ASSERT_EQ(chown((kFolder / "sub").c_str(), 65534, 65534), 0);
         }, u"sub/A", EACCES, true},
        {"the folder of another user", [](const fs::path&) {
             fs::create_directories(kFolder);
             ASSERT_EQ(chown(kFolder.c_str(), 65534, 65534), 0);
         }, u"A", EACCES, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !IsRoot())
            continue;
        TempWorkDir dir;
        row.make(dir.Path());
        const auto before = FolderEntries();
        try {
            Check(row.venue);
            ADD_FAILURE() << "accepted";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(codepage::ToUtf8(e.Message()), CreateErrorFor(dir.Path(), row.venue, row.error));
        }
        EXPECT_EQ(FolderEntries(), before);
    }
}

TEST(Store, ThePreparedFileExistsBeforeTheAnswerAndGoesWhenUnused)
{
    TempWorkDir dir;
    std::string temporary;
    {
        PendingRegistrationFile prepared(u"A");
        temporary = prepared.TemporaryName();
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{temporary});
    }
    EXPECT_TRUE(FolderEntries().empty());
    PendingRegistrationFile prepared(u"A");
    SafeGuard guard;
    prepared.Store(std::string(kAnswerBytes), guard);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"A.dat"});
}

// The check before asking makes a name of the same characters and length,
// never the venue's own: an end in between leaves no empty file there, and
// another store's file that appears at that name meanwhile is never removed.
TEST(Store, TheCheckBeforeAskingNeverMakesTheVenuesOwnName)
{
    TempWorkDir dir;
    fs::create_directory(kFolder);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, kFolder.c_str(), IN_CREATE), 0);
    Check(u"一号店");
    std::vector<std::string> made;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            made.emplace_back(reinterpret_cast<inotify_event*>(at)->name);
    close(watch);
    EXPECT_EQ(std::count(made.begin(), made.end(), "一号店.dat"), 0);
    EXPECT_EQ(std::count(made.begin(), made.end(), "~一号店.da"), 1);  // the trial, as long as the name
    EXPECT_TRUE(FolderEntries().empty());
}

// Makes a file look as old as a store that died long ago.
void Age(const fs::path& file, int seconds)
{
    const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A store that is still waiting for its answer, in a PID namespace of its own
// (as in a container): its process number says nothing here, only its lock does.
class StoreElsewhere {
public:
    StoreElsewhere()
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            throw std::runtime_error("pipe");
        outer_ = fork();
        if (outer_ == 0) {
            close(ready[0]);
            close(release[1]);  // else the read below never sees the test let go
            const bool ownNamespace = unshare(CLONE_NEWPID) == 0;  // root only; otherwise just another process
            const pid_t inner = fork();
            if (inner == 0) {
                PendingRegistrationFile prepared(u"held");
                const std::string name = prepared.TemporaryName() + (ownNamespace ? "" : " (no namespace)");
                (void)!write(ready[1], name.c_str(), name.size());
                close(ready[1]);
                char c;
                (void)!read(release[0], &c, 1);  // until the test is done
                _exit(0);
            }
            waitpid(inner, nullptr, 0);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char buffer[256] = {};
        const ssize_t n = read(ready[0], buffer, sizeof buffer - 1);
        close(ready[0]);
        std::string said(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        ownNamespace_ = said.find(' ') == std::string::npos;
        name_ = said.substr(0, said.find(' '));
    }
    ~StoreElsewhere()
    {
        close(release_);
        waitpid(outer_, nullptr, 0);
    }
    const std::string& TemporaryName() const { return name_; }
    bool InOwnNamespace() const { return ownNamespace_; }

private:
    pid_t outer_ = -1;
    int release_ = -1;
    std::string name_;
    bool ownNamespace_ = false;
};

TEST(Store, OnlyTheStoresOwnTemporariesThatNoStoreHoldsAreRemoved)
{
    TempWorkDir dir;
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string ofDead = ".tmp-" + std::to_string(dead) + ".0.1";
    fs::create_directory(kFolder);
    StoreElsewhere elsewhere;
    ASSERT_FALSE(elsewhere.TemporaryName().empty());
    if (!elsewhere.InOwnNamespace())
        std::cout << "not root: the live store runs in this PID namespace\n";

    struct Row {
        std::string name;
        bool old;
        bool removed;
    };
    const Row rows[] = {
        {".tmp-99999.dat", true, false},          // the registration file of a venue named ".tmp-99999"
        {".tmp-" + std::to_string(dead) + ".0.1.dat", true, false},
        {".tmp-1.x", true, false},                // look-alikes the operator made
        {".tmp-99999.notes", true, false},
        {".tmp-+31000.0.1", true, false},         // no signs, spaces or numbers past a pid
        {".tmp- 31000.0.1", true, false},
        {".tmp-99999999999.0.1", true, false},
        {".tmp-5.0.1.2", true, false},
        {".tmp-5.0.", true, false},
        {".tmp-5..1", true, false},
        {".tmp-notmine", true, false},
        {"B.dat", true, false},
        {ofDead + "9", false, true},              // a store's, just dead: its room goes back at once
        {ofDead, true, true},                     // a store's, dead long ago, held by nobody
        {elsewhere.TemporaryName(), true, false}, // old, but held by a live store
    };
    for (const Row& row : rows) {
        if (row.name != elsewhere.TemporaryName())
            WriteBytes(kFolder / row.name, "x");
        if (row.old)
            Age(kFolder / row.name, 3600);
    }
    Store(u"A");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fs::exists(kFolder / row.name), !row.removed);
    }
    EXPECT_TRUE(fs::exists(kFolder / "A.dat"));
}

TEST(Store, AReplacedFileKeepsItsModeANewOneFollowsTheUmask)
{
    TempWorkDir dir;
    const mode_t previous = umask(022);
    Store(u"New");
    Store(u"A");
    ASSERT_EQ(chmod((kFolder / "A.dat").c_str(), 0600), 0);
    Store(u"A", "{\"EC\":0,\"V\":2}");
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat((kFolder / "A.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((kFolder / "New.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadBytes(kFolder / "A.dat"), "{\"EC\":0,\"V\":2}");
}

// The one file in a folder, or an empty path.
fs::path OnlyFile(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    return files.size() == 1 ? files[0] : fs::path();
}

// A group that reads the file (a service reading it through group 2000) and
// its access control list come through a replacement.
TEST(Store, AReplacedFileKeepsItsGroupAndItsAccessControlList)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another group";
    TempWorkDir dir;
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    const fs::path file = kFolder / "A.dat";
    ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), 2000), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r--,m::r--,o::---");
    ASSERT_NE(acl, nullptr);
    const bool withAcl = acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    if (!withAcl)
        std::cout << "this file system has no access control lists: only the group is checked\n";
    const auto aclText = [&] {
        acl_t now = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
        char* text = acl_to_any_text(now, nullptr, ',', 0);
        std::string result = text ? text : "";
        acl_free(text);
        acl_free(now);
        return result;
    };
    const std::string before = aclText();

    Store(u"A", "{\"EC\":0,\"NEW\":2}");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 2000u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(aclText(), before);
    if (withAcl) {
        EXPECT_NE(before.find("user:1234:r--"), std::string::npos);
    }
    EXPECT_EQ(ReadBytes(file), "{\"EC\":0,\"NEW\":2}");
}

// In a sticky folder (1777, like /tmp) owned by root, another user's file at
// the name cannot be replaced: that is found before the server is asked.
TEST(Store, AFileThisUserCannotReplaceInAStickyFolderIsRefusedBeforeAsking)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make the folder and files of other users";
    TempWorkDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
    fs::create_directory(kFolder);
    ASSERT_EQ(chmod(kFolder.c_str(), 01777), 0);
    const uid_t user = 65534;
    const uid_t other = 1234;
    for (const auto& [name, owner] : {std::pair{"Theirs.dat", other}, {"Mine.dat", user}}) {
        WriteBytes(kFolder / name, "old");
        ASSERT_EQ(chown((kFolder / name).c_str(), owner, owner), 0);
    }
    const std::string refused = CreateErrorFor(dir.Path(), u"Theirs", EPERM);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(user) != 0 || setuid(user) != 0)
            _exit(10);
        int result = 0;
        try {
            Check(u"Theirs");
            result = 11;  // accepted: the rename would fail after the answer
        } catch (const EFCreateError& e) {
            if (codepage::ToUtf8(e.Message()) != refused)
                result = 12;
        }
        try {
            Store(u"Mine");
            Store(u"New");
        } catch (...) {
            result = 13;
        }
        _exit(result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become another user, 11: accepted, 12: another message, "
                                         "13: the user's own file was refused";
    EXPECT_EQ(ReadBytes(kFolder / "Theirs.dat"), "old");
    EXPECT_EQ(ReadBytes(kFolder / "Mine.dat"), kAnswerBytes);
}

// A colleague's old file that this operator may replace (the folder is the
// operator's) but not read: its access control list is still the new file's,
// exactly, and the folder's default entries are not.
TEST(Store, AReplacedFileThisUserCannotReadKeepsItsAccessControlList)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make the files of other users";
    TempWorkDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
    const uid_t operatorUser = 65534;
    fs::create_directory(kFolder);
    ASSERT_EQ(chown(kFolder.c_str(), operatorUser, operatorUser), 0);
    const auto setAcl = [](const fs::path& path, acl_type_t type, const char* text) {
        acl_t acl = acl_from_text(text);
        const bool set = acl && acl_set_file(path.c_str(), type, acl) == 0;
        acl_free(acl);
        return set;
    };
    if (!setAcl(kFolder, ACL_TYPE_DEFAULT, "u::rwx,u:28006:rwx,g::r-x,m::rwx,o::---"))
        GTEST_SKIP() << "this file system has no access control lists";
    const fs::path file = kFolder / "No4.dat";
    WriteBytes(file, "old");
    ASSERT_EQ(chown(file.c_str(), 1234, 1234), 0);
    ASSERT_TRUE(setAcl(file, ACL_TYPE_ACCESS, "u::rw-,u:28005:r--,g::---,m::r--,o::---"));
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(operatorUser) != 0 || setuid(operatorUser) != 0)
            _exit(10);
        if (FILE* readable = fopen(file.c_str(), "r")) {
            fclose(readable);
            _exit(11);
        }
        try {
            Store(u"No4");
        } catch (...) {
            _exit(12);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: could not become another user, 11: could read the file, 12: not stored";
    acl_t now = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    char* text = acl_to_any_text(now, nullptr, ',', 0);
    EXPECT_STREQ(text, "user::rw-,user:28005:r--,group::---,mask::r--,other::---");
    acl_free(text);
    acl_free(now);
    EXPECT_EQ(ReadBytes(file), kAnswerBytes);
}

// Whatever fails between the answer and the rename (memory, a failed system
// call as an exception), the answer goes to the recovery file; and the bytes
// reach the file without a copy.
TEST(Store, AnyFailureAfterTheAnswerKeepsItInTheRecoveryFile)
{
    TempWorkDir dir;
    const StateHome state(dir.Path() / "state");
    struct Row {
        const char* name;
        std::function<void()> fail;
        std::string message;
    };
    const Row rows[] = {
        {"allocation", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"system error", [] { throw std::system_error(EIO, std::generic_category(), "lock"); },
         "lock: " + std::generic_category().message(EIO)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(state.Folder());
        std::string answer = "{\"EC\":0,\"FILE\":\"" + std::string(1 << 20, 'x') + "\"}";
        const std::string expected = answer;
        const char* const received = answer.data();
        const char* written = nullptr;
        PendingRegistrationFile prepared(u"A");
        SafeGuard guard;
        try {
            StoreWriting(prepared, std::move(answer), guard, [&](int, std::string_view bytes) {
                written = bytes.data();
                row.fail();
                return true;
            });
            ADD_FAILURE() << "stored";
        } catch (const Exception& e) {
            const fs::path kept = OnlyFile(state.Folder());
            ASSERT_FALSE(kept.empty());
            EXPECT_EQ(codepage::ToUtf8(e.Message()), row.message + "\n服务器发来的注册文件已另存为 \"" + kept.string() + "\"");
            EXPECT_EQ(ReadBytes(kept), expected);
        }
        EXPECT_EQ(written, received);  // moved into the stream, never copied
        EXPECT_FALSE(fs::exists(kFolder / "A.dat"));
    }
}


TEST(Store, AFullDiskIsRefusedBeforeAskingAndTheRoomTakenThenHoldsTheAnswer)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to mount a small file system";
    TempWorkDir dir;
    fs::create_directory("small");
    fs::create_directory("roomy");
    ASSERT_EQ(system("mount -t tmpfs -o size=1m tmpfs small && mount -t tmpfs -o size=20m tmpfs roomy"), 0);
    const StateHome state(dir.Path() / "state");

    // No room for the largest answer: refused while the code is still unused.
    fs::current_path("small");
    try {
        Check(u"一号店");
        ADD_FAILURE() << "a full disk was not refused before asking";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(codepage::ToUtf8(e.Message()),
                  CreateErrorFor(dir.Path() / "small", u"一号店", ENOSPC) + " (16.0 MiB needed, 1.0 MiB free)");
    }
    EXPECT_TRUE(FolderEntries().empty());

    // Room taken before asking holds, however full the disk gets meanwhile,
    // and the stored file is the answer's size, no more.
    fs::current_path(dir.Path() / "roomy");
    Store(u"一号店", "{\"EC\":0,\"OLD\":1}");
    const std::string answer = "{\"EC\":0,\"FILE\":\"" + std::string(200'000, 'x') + "\xD6\xD0\"}";
    {
        PendingRegistrationFile prepared(u"一号店");
        {
            std::ofstream filler("filler", std::ios::binary);
            const std::string block(1 << 16, 'f');
            while (filler.write(block.data(), block.size()))
                ;
        }
        SafeGuard guard;
        prepared.Store(std::string(answer), guard);
    }
    EXPECT_EQ(ReadBytes(kFolder / fs::u8path(u8"一号店.dat")), answer);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"一号店.dat"});
    EXPECT_FALSE(fs::exists(state.Folder()));
    fs::remove("filler");

    // A disk that fails all the same (a stick pulled) keeps it owner-only.
    {
        PendingRegistrationFile prepared(u"一号店");
        SafeGuard guard;
        try {
            StoreWriting(prepared, std::string(answer), guard, [](int, std::string_view) { errno = EIO; return false; });
            ADD_FAILURE() << "stored on a failing disk";
        } catch (const EWriteError& e) {
            const fs::path kept = OnlyFile(state.Folder());
            ASSERT_FALSE(kept.empty());
            EXPECT_EQ(codepage::ToUtf8(e.Message()),
                      "Stream write error\n服务器发来的注册文件已另存为 \"" + kept.string() + "\"");
            EXPECT_TRUE(kept.filename().string().starts_with("一号店-"));
            EXPECT_EQ(ReadBytes(kept), answer);
            EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(fs::status(state.Folder()).permissions(), fs::perms::owner_all);
        }
    }
    fs::current_path(dir.Path());
    EXPECT_EQ(umount2("small", MNT_DETACH), 0);
    EXPECT_EQ(umount2("roomy", MNT_DETACH), 0);
}

// ramfs and exFAT through FUSE cannot allocate: the room is taken by
// writing it, so a disk that fills while the server thinks still takes the
// answer, and one without the room is refused before asking, saying how much.
TEST(Store, FileSystemsThatCannotAllocateTakeTheRoomByWritingIt)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to mount ramfs and an exFAT image";
    const std::string answer = "{\"EC\":0,\"FILE\":\"" + std::string(100'000, 'x') + "\"}";
    const auto fillUp = [] {
        std::ofstream filler("filler", std::ios::binary);
        const std::string block(1 << 16, 'f');
        while (filler.write(block.data(), block.size()))
            ;
    };
    {
        TempWorkDir dir;
        fs::create_directory("ram");
        ASSERT_EQ(system("mount -t ramfs ramfs ram"), 0);
        fs::current_path("ram");
        Store(u"一号店", answer);  // ramfs tells no size at all: it was refused for room
        EXPECT_EQ(ReadBytes(kFolder / fs::u8path(u8"一号店.dat")), answer);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"一号店.dat"});
        fs::current_path(dir.Path());
        EXPECT_EQ(umount2("ram", MNT_DETACH), 0);
    }
    const ExfatStick stick;  // 32 MiB
    if (!stick.Mounted())
        GTEST_SKIP() << "needs exfatprogs and exfat-fuse to mount an exFAT image";
    const fs::path before = fs::current_path();
    fs::current_path(stick.Path());
    {
        PendingRegistrationFile prepared(u"一号店");
        fillUp();
        SafeGuard guard;
        prepared.Store(std::string(answer), guard);
    }
    EXPECT_EQ(ReadBytes(kFolder / fs::u8path(u8"一号店.dat")), answer);
    EXPECT_EQ(fs::file_size(kFolder / fs::u8path(u8"一号店.dat")), answer.size());
    try {
        Check(u"二号店");
        ADD_FAILURE() << "a full stick was not refused before asking";
    } catch (const EFCreateError& e) {
        const std::string message = codepage::ToUtf8(e.Message());
        EXPECT_TRUE(message.starts_with(CreateErrorFor(stick.Path(), u"二号店", ENOSPC) + " (16.0 MiB needed, "))
            << message;
        EXPECT_TRUE(message.ends_with(" MiB free)")) << message;
    }
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"一号店.dat"});
    fs::current_path(before);
}

// A store killed while the server thinks leaves its temporary, room and all;
// the next store, right after, gets that room back.
TEST(Store, AKilledStoresRoomGoesBackAtOnce)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to mount a small file system";
    TempWorkDir dir;
    fs::create_directory("stick");
    ASSERT_EQ(system("mount -t tmpfs -o size=28m tmpfs stick"), 0);
    fs::current_path("stick");
    const pid_t store = fork();
    if (store == 0) {
        PendingRegistrationFile prepared(u"一号店");
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(store, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(FolderEntries().size(), 1u);  // its temporary, 16 MiB
    Store(u"二号店");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"二号店.dat"});
    fs::current_path(dir.Path());
    EXPECT_EQ(umount2("stick", MNT_DETACH), 0);
}

// Two operators store into one folder, one of them through a mount that
// keeps its locks to itself (a share; here bindfs, FUSE): whichever
// prepares second, its clean-up leaves the other's live temporary alone,
// and both answers are stored.
TEST(Store, ALiveStoresTemporaryIsNeverTakenWhereLocksDoNotReach)
{
    if (!IsRoot() || system("command -v bindfs >/dev/null") != 0)
        GTEST_SKIP() << "needs root and bindfs to mount a view that keeps its locks to itself";
    TempWorkDir dir;
    for (const bool shareFirst : {false, true}) {
        SCOPED_TRACE(shareFirst ? "the share's store first" : "the direct store first");
        const fs::path direct = dir.Path() / (shareFirst ? "direct-2" : "direct-1");
        const fs::path share = dir.Path() / (shareFirst ? "share-2" : "share-1");
        fs::create_directory(direct);
        fs::create_directory(share);
        ASSERT_EQ(system(("bindfs " + direct.string() + " " + share.string()).c_str()), 0);
        const fs::path firstPlace = shareFirst ? share : direct;
        const fs::path secondPlace = shareFirst ? direct : share;
        fs::current_path(firstPlace);
        PendingRegistrationFile first(u"一号店");
        fs::current_path(secondPlace);
        PendingRegistrationFile second(u"二号店");  // its clean-up runs now, the first store still waiting
        SafeGuard guard;
        second.Store(std::string(kAnswerBytes), guard);
        fs::current_path(firstPlace);
        first.Store(std::string(kAnswerBytes), guard);  // throws were its temporary taken
        EXPECT_EQ(ReadBytes(direct / kFolder / "一号店.dat"), kAnswerBytes);
        EXPECT_EQ(ReadBytes(direct / kFolder / "二号店.dat"), kAnswerBytes);
        fs::current_path(dir.Path());
        EXPECT_EQ(umount2(share.c_str(), MNT_DETACH), 0);
    }
}

TEST(Store, ARecoveryFileThatCannotBeWrittenEitherIsSaid)
{
    TempWorkDir dir;
    WriteBytes("state", "a file where the state folder should be");
    const StateHome state(dir.Path() / "state");
    {
        PendingRegistrationFile prepared(u"A");
        SafeGuard guard;
        const auto failingDisk = [](int, std::string_view) { errno = ENOSPC; return false; };
        try {
            StoreWriting(prepared, std::string(kAnswerBytes), guard, failingDisk);
            ADD_FAILURE() << "stored";
        } catch (const EAnswerNotKept& e) {
            // The message names the folder it could not have; the bytes go on with the error.
            EXPECT_EQ(codepage::ToUtf8(e.Message()), "Stream write error\n服务器发来的注册文件也无法另存：" +
                                                         (state.Folder()).string() + ": " +
                                                         codepage::ToUtf8(codepage::SystemErrorText(ENOTDIR)));
            ASSERT_TRUE(e.Answer());
            EXPECT_EQ(*e.Answer(), kAnswerBytes);
        }
    }
    EXPECT_TRUE(FolderEntries().empty());
}

TEST(Store, TheFolderSwappedForALinkWhileStoringNeverLeadsToAnotherUsersFolder)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give a folder to another user";
    TempWorkDir dir;
    fs::create_directory("theirs");
    ASSERT_EQ(chown("theirs", 65534, 65534), 0);
    fs::create_directory(kFolder);
    fs::create_directory_symlink(dir.Path() / "theirs", "swap");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done.load())
            renameat2(AT_FDCWD, kFolder.c_str(), AT_FDCWD, "swap", RENAME_EXCHANGE);
    });
    int stored = 0;
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        try {
            Store(u"A");
            ++stored;
        } catch (const EFCreateError&) {
            ++refused;
        }
    }
    done.store(true);
    swapper.join();
    EXPECT_TRUE(fs::is_empty("theirs"));
    EXPECT_GT(stored, 0);
    EXPECT_GT(refused, 0);
}

TEST(Store, TheShownPathNamesTheWorkingDirectoryWhateverItIs)
{
    {
        TempWorkDir dir;
        fs::create_directory("gone");
        fs::current_path("gone");
        fs::remove(dir.Path() / "gone");
        try {
            Check(u"A");
            ADD_FAILURE() << "accepted";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(codepage::ToUtf8(e.Message()),
                      "Cannot create file \"./注册文件/A.dat\". " + codepage::ToUtf8(codepage::SystemErrorText(ENOENT)));
        }
        fs::current_path(dir.Path());
    }
    // Deeper than PATH_MAX: made and removed one level at a time.
    TempWorkDir dir;
    const std::string level(200, 'd');
    std::string expected = dir.Path().string();
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdir(level.c_str(), 0700), 0);
        ASSERT_EQ(chdir(level.c_str()), 0);
        expected += "/" + level;
    }
    {
        PendingRegistrationFile prepared(u"A");
        EXPECT_EQ(codepage::ToUtf8(prepared.FullPath()), expected + "/注册文件/A.dat");
    }
    rmdir(codepage::ToUtf8(kRegistrationFolder).c_str());
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(level.c_str()), 0);
    }
}

}  // namespace

// exFAT refuses :?*|"<> in names. The file system, asked before the request,
// says so: refused with the name and the reason, and nothing is left behind.
// The recovery copy's name is one that exFAT holds, whatever the venue.
TEST(Store, ANameTheFoldersFileSystemCannotHoldIsRefusedBeforeAsking)
{
    TempWorkDir dir;
    const ExfatStick stick;
    if (!stick.Mounted())
        GTEST_SKIP() << "needs root, exfatprogs and exfat-fuse to mount an exFAT image";
    fs::current_path(stick.Path());
    for (const std::u16string venue : {u"店:2", u"q?x", u"a*b", u"a|b", u"a\"b", u"a<b>"}) {
        SCOPED_TRACE(codepage::ToUtf8(venue));
        try {
            Check(venue);
            ADD_FAILURE() << "accepted";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(codepage::ToUtf8(e.Message()), "Cannot create file \"" + stick.Path().string() + "/注册文件/" +
                                                         codepage::ToUtf8(venue) +
                                                         ".dat\". 此文件夹所在的文件系统不接受这个文件名");
        }
        EXPECT_TRUE(FolderEntries().empty());
    }
    Store(u"店2");
    EXPECT_EQ(ReadBytes(kFolder / fs::u8path(u8"店2.dat")), kAnswerBytes);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"店2.dat"});

    // exFAT counts a name in UTF-16 units, 255 at most: 86 Chinese characters
    // (90 units with ".dat", 262 bytes of UTF-8) are held; 252 (256 units) are not.
    const std::u16string longName(86, u'店');
    Store(longName);
    EXPECT_EQ(ReadBytes(kFolder / fs::u8path(codepage::ToUtf8(longName) + ".dat")), kAnswerBytes);
    EXPECT_THROW(Check(std::u16string(252, u'店')), EFCreateError);
    EXPECT_EQ(FolderEntries().size(), 2u);

    // A portable setup: the files on the disk, the recovery folder on the stick.
    fs::current_path(dir.Path());
    const StateHome state(stick.Path() / "state");
    PendingRegistrationFile prepared(u"店:2<a>");
    SafeGuard guard;
    try {
        StoreWriting(prepared, std::string(kAnswerBytes), guard, [](int, std::string_view) { return false; });
        ADD_FAILURE() << "stored";
    } catch (const EWriteError&) {
        const fs::path kept = OnlyFile(state.Folder());
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(kept.filename().string().starts_with("店_2_a_-")) << kept;
        EXPECT_EQ(ReadBytes(kept), kAnswerBytes);
    }
    fs::current_path(dir.Path());
}

// The recovery copy's name: what no file system refuses stays, the rest is "_".
TEST(Store, TheRecoveryNameHoldsOnlyWhatEveryFileSystemTakes)
{
    TempWorkDir dir;
    const StateHome state(dir.Path() / "state");
    const std::pair<std::u16string, std::string> rows[] = {
        {u"一号店 A-1_b.c", "一号店 A-1_b.c-"},
        {u"店:2", "店_2-"},
        {u"a/b\\c", "a_b_c-"},
        {u"q?*|\"<>x", "q______x-"},
        {u".hidden", "_.hidden-"},
        {u"tab\there", "tab_here-"},
    };
    for (const auto& [venue, start] : rows) {
        SCOPED_TRACE(start);
        fs::remove_all(state.Folder());
        const RecoveryCopy copy = KeepRecoveryCopy(venue, "answer");
        ASSERT_TRUE(copy.kept);
        const fs::path kept = OnlyFile(state.Folder());
        EXPECT_TRUE(kept.filename().string().starts_with(start)) << kept;
        EXPECT_EQ(codepage::ToUtf8(copy.where), kept.string());
    }
}

// A folder whose default ACL lets another user read new files: the new file
// is made with that entry, but a replaced file keeps exactly the old list.
TEST(Store, AReplacedFileGainsNoDefaultEntryOfTheFolder)
{
    TempWorkDir dir;
    fs::create_directory(kFolder);
    acl_t folderDefault = acl_from_text("u::rwx,g::r-x,o::r-x,u:65534:rw-,m::rwx");
    ASSERT_NE(folderDefault, nullptr);
    const bool withAcl = acl_set_file(kFolder.c_str(), ACL_TYPE_DEFAULT, folderDefault) == 0;
    acl_free(folderDefault);
    if (!withAcl)
        GTEST_SKIP() << "this file system has no access control lists";
    const fs::path file = kFolder / "A.dat";
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    acl_t plain = acl_from_text("u::rw-,g::r--,o::---");
    ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, plain), 0);  // the mode 0640 and nothing more
    acl_free(plain);

    Store(u"A", "{\"EC\":0,\"NEW\":2}");
    acl_t now = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    char* text = acl_to_any_text(now, nullptr, ',', 0);
    EXPECT_STREQ(text, "user::rw-,group::r--,other::---");
    acl_free(text);
    acl_free(now);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(file), "{\"EC\":0,\"NEW\":2}");
}

// Every store leaves a line on stderr and in the day's log: the stored file's
// path, or the reason it was not stored and where the answer is.
TEST(Store, EveryOutcomeIsOnRecord)
{
    TempWorkDir dir;
    const StateHome state(dir.Path() / "state");
    std::atomic<bool> terminated{false};
    TLogThread::Options options;
    options.folder = (dir.Path() / "log").string() + "/";
    fs::create_directory(dir.Path() / "log");
    TLogThread writer(terminated, options);
    const auto failingDisk = [](int, std::string_view) { return false; };
    struct Row {
        const char* name;
        std::function<void()> prepare;
        WriteFunction write;
        std::string line;  // what both say, with @ for the recovery file's path
    };
    const std::string file = (dir.Path() / "注册文件/A.dat").string();
    const Row rows[] = {
        {"stored", [] {}, WriteAll, "registration file stored: " + file},
        {"kept", [] {}, failingDisk,
         "registration file " + file + " not stored (Stream write error); the server's answer is kept in @"},
        {"not kept", [&] { fs::remove_all(dir.Path() / "state"); WriteBytes(dir.Path() / "state", "a file"); },
         failingDisk,
         "registration file " + file + " not stored (Stream write error); the server's answer could not be kept "
         "either (" + state.Folder().string() + ": " + codepage::ToUtf8(codepage::SystemErrorText(ENOTDIR)) + "); it is held by the window"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare();
        testing::internal::CaptureStderr();
        try {
            SafeGuard guard;
            PendingRegistrationFile prepared(u"A");
            StoreWriting(prepared, std::string(kAnswerBytes), guard, row.write);
        } catch (const Exception&) {
        }
        const std::string err = testing::internal::GetCapturedStderr();
        std::string line = row.line;
        if (const auto at = line.find('@'); at != std::string::npos)
            line.replace(at, 1, OnlyFile(state.Folder()).string());
        EXPECT_EQ(err, "venue-register: " + line + "\n");
        ASSERT_TRUE(writer.WaitUntilWritten(std::chrono::seconds(10)));
        std::string log;
        for (const auto& entry : fs::directory_iterator(dir.Path() / "log"))
            log = ReadBytes(entry.path());
        EXPECT_NE(log.find("\t" + codepage::Narrow(codepage::FromUtf8(line)) + "\r\n"), std::string::npos) << log;
    }
}
