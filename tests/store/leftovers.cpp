// Temporaries that dead stores left: their room comes back, and a live store's is never taken.

#include "store/StoreCases.h"

namespace {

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

}  // namespace
