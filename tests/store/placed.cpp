// The answer in place: byte for byte, replacing an earlier file whole, keeping who may read it.

#include "store/StoreCases.h"

namespace {

// Checks what a store leaves in the folder: the answer's exact bytes, an earlier file replaced
// whole, and the mode, group and access control list that file had. Each test works in a
// TempWorkDir of its own, and the relative kFolder resolves inside it. A typical test stores once,
// gives the file distinctive permissions, stores again under the same venue and reads the result
// back. Tests that need other users' files skip unless they run as root, and the access list tests
// skip or check less where the file system has no such lists.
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
    // Over 1000 bytes, followed by an answer of 14: had the second been written over the first
    // without shortening it, the old tail would show in the comparison.
    Store(u"A", "{\"EC\":0,\"V\":1,\"LONG\":\"" + std::string(1000, 'x') + "\"}");
    Store(u"A", "{\"EC\":0,\"V\":2}");
    EXPECT_EQ(ReadBytes(kFolder / "A.dat"), "{\"EC\":0,\"V\":2}");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"A.dat"});
}

TEST(Store, InvalidCodePageBytesAreStoredAsReceived)
{
    TempWorkDir dir;
    // 0xFF starts no character, 0x81 0x30 is no pair in code page 936, and the 0x81 before the
    // space has lost its second byte. Decoding and encoding again would change these, so only
    // untouched bytes compare equal.
    std::string bytes = "{\"EC\":0,\"X\":\"\xFF \x81\x30\x81\x30 \xD6\xD0\x81 \x80\"}";
    Store(u"A", bytes);
    EXPECT_EQ(ReadBytes(kFolder / "A.dat"), bytes);
}

TEST(Store, AReplacedFileKeepsItsModeANewOneFollowsTheUmask)
{
    TempWorkDir dir;
    // The umask belongs to the whole process, so it is pinned here and put back after the last
    // store. A new file asked for with 0666 then gets 0666 & ~022 = 0644, which differs from the
    // 0600 set on A.dat.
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

// A group that reads the file (a service reading it through group 2000) and
// its access control list come through a replacement.
TEST(Store, AReplacedFileKeepsItsGroupAndItsAccessControlList)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another group";
    TempWorkDir dir;
    Store(u"A", "{\"EC\":0,\"OLD\":1}");
    const fs::path file = kFolder / "A.dat";
    // An owner of -1 leaves the owner as it is; only the group changes.
    ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), 2000), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // With a mask entry, the group digit of the mode shows the mask. Here u::rw-, m::r-- and
    // o::--- give 0640, the same as the chmod above, so the mode check below holds with or without
    // the list.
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
    // Equal lists before and after would prove little if the named entry had never been set.
    if (withAcl) {
        EXPECT_NE(before.find("user:1234:r--"), std::string::npos);
    }
    EXPECT_EQ(ReadBytes(file), "{\"EC\":0,\"NEW\":2}");
}

// A colleague's old file that this operator may replace (the folder is the
// operator's) but not read: its access control list is still the new file's,
// exactly, and the folder's default entries are not.
TEST(Store, AReplacedFileThisUserCannotReadKeepsItsAccessControlList)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make the files of other users";
    TempWorkDir dir;
    // Others may pass through the directory but not list it, which lets the child reach the folder
    // after it gives up root.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
    const uid_t operatorUser = 65534;
    fs::create_directory(kFolder);
    // Renaming over a file takes write permission on the folder, not on the file, so this owner
    // can replace a file that belongs to user 1234.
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
    // Giving up root cannot be undone, so a child does it and the parent stays root to read the
    // list afterwards.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: after setuid the process may no longer change it.
        if (setgid(operatorUser) != 0 || setuid(operatorUser) != 0)
            _exit(10);
        // Confirms the premise: if the old file could be opened, the test would not show what it
        // claims.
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
    // User 28005 comes from the old file; an entry for 28006 would have come from the folder's
    // defaults.
    EXPECT_STREQ(text, "user::rw-,user:28005:r--,group::---,mask::r--,other::---");
    acl_free(text);
    acl_free(now);
    EXPECT_EQ(ReadBytes(file), kAnswerBytes);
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
    // RENAME_EXCHANGE swaps the two names in one step, so kFolder always exists and is by turns
    // the real folder and the link to "theirs".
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
    // The swapper loops until it sees this flag, so it must be set before the join.
    done.store(true);
    swapper.join();
    EXPECT_TRUE(fs::is_empty("theirs"));
    // Both outcomes must occur, or the swaps never met a store and the empty folder above would
    // prove nothing.
    EXPECT_GT(stored, 0);
    EXPECT_GT(refused, 0);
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
    // Three entries and no mask: an inherited entry for user 65534 would appear here together with
    // a mask.
    EXPECT_STREQ(text, "user::rw-,group::r--,other::---");
    acl_free(text);
    acl_free(now);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(file), "{\"EC\":0,\"NEW\":2}");
}

}  // namespace
