// Before the server is asked: every check that would refuse the answer after it is made now, and the prepared file.

#include "store/StoreCases.h"

namespace {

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

}  // namespace
