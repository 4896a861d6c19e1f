// After a failure: the answer in the recovery folder or held, and every outcome on record.

#include "store/StoreCases.h"

namespace {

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

// The last-resort folder's name lies in a folder everybody may write: what
// stands there instead of a folder of this user's is refused, and the
// refusal says what it is, not the open's "not a directory".
TEST(Store, TheLastResortsRefusalSaysWhatStandsInItsPlace)
{
    TempWorkDir dir;
    const fs::path place = dir.Path() / ("venue-register-" + std::to_string(geteuid()));
    struct Row {
        const char* name;
        bool needsRoot;
        std::function<void()> make;
        std::string said;
    };
    const Row rows[] = {
        {"a link of this user's", false, [&] { fs::create_directory_symlink(dir.Path(), place); },
         "a link, which is never followed in a folder that everybody can write"},
        {"a link of another user's", true,
         [&] {
             fs::create_directory_symlink(dir.Path(), place);
             ASSERT_EQ(lchown(place.c_str(), 65534, 65534), 0);
         },
         "a link of another user's (uid 65534)"},
        {"a file", false, [&] { WriteBytes(place, "x"); }, "not a folder"},
        {"another user's folder", true,
         [&] {
             fs::create_directory(place);
             ASSERT_EQ(chown(place.c_str(), 65534, 65534), 0);
         },
         "another user's folder (uid 65534)"},
    };
    SetStoreSeams({.lastResortBase = dir.Path().string()});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !IsRoot())
            continue;
        row.make();
        const RecoveryCopy copy = KeepLastResortCopy(u"A", kAnswerBytes);
        EXPECT_FALSE(copy.kept);
        EXPECT_EQ(codepage::ToUtf8(copy.where), place.string() + ": " + row.said);
        fs::remove_all(place);
    }
    SetStoreSeams({});
}

// The operator's 重试 and an ending keep the answer through the same
// places, and each outcome is said once.
TEST(Store, KeepingAnAnswerAgainSaysWhereItWentOnce)
{
    TempWorkDir dir;
    const StateHome state(dir.Path() / "state");
    const std::string file = (dir.Path() / "注册文件/A.dat").string();
    struct Row {
        const char* name;
        Occasion occasion;
        std::string line;
    };
    const Row rows[] = {
        {"重试", Occasion::Retry, "registration file stored: " + file},
        {"an ending", Occasion::Ending,
         "the server's answer for venue A (" + std::to_string(kAnswerBytes.size()) +
             " bytes), held by the window, was kept as the program was asked to end: " + file},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        const Keeping keeping = KeepAnswer(row.occasion, u"A", kAnswerBytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "venue-register: " + row.line + "\n");
        EXPECT_TRUE(keeping.stored);
        EXPECT_EQ(ReadBytes(kFolder / "A.dat"), kAnswerBytes);
    }
}

}  // namespace
