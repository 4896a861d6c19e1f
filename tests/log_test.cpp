/*
 * Drives real log writers on their own threads, with temporary folders and a scripted clock, and
 * checks the bytes they leave on disk. A test pushes text into a writer's queue, polls until the
 * file or the queue shows the result, and compares it with a line whose date and time the clock
 * has fixed. Stopping a writer by hand takes two steps in order: set the terminated flag, then
 * wake the writers. The log window, the environment and the process-wide queue belong to the whole
 * process, so a writer left running by one test would reach into the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "support/TempWorkDir.h"
#include "uSafeObj/LogFormat.h"
#include "uSafeObj/LogThread.h"
#include "uSafeObj/LogWriter.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Takes calendar values as people write them, while std::tm counts years from 1900 and months from
// 0: At(2024, 1, 5, ...) stores 124, 0 and 5. The weekday and day of the year stay 0, so nothing
// under test may depend on them.
std::tm At(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Gives its readings in turn, then repeats the last.
class ScriptedClock : public IClock {
public:
    // The list must hold at least one reading, because Now() subtracts 1 from its size and an
    // empty list would wrap round.
    explicit ScriptedClock(std::vector<std::tm> readings) : readings_(std::move(readings)) {}
    std::tm Now() override
    {
        std::lock_guard lock(lock_);
        // The index stops at the last reading while next_ goes on counting. With two readings the
        // calls give 0, 1, 1, 1 and so on.
        const std::tm t = readings_[std::min(next_, readings_.size() - 1)];
        ++next_;
        return t;
    }

private:
    std::mutex lock_;
    std::vector<std::tm> readings_;
    std::size_t next_ = 0;
};

// Polls every 5 ms for up to 20 s, so a slow machine delays a test rather than failing it. The
// predicate runs many times and must bear repeating; the last call catches a condition that came
// true during the final sleep.
template <class Pred>
bool WaitUntil(Pred pred)
{
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        if (pred())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// Member order matters: thread is declared last and so destroyed first, while the flag it refers
// to and the folder it writes into still exist.
struct Writer {
    TempWorkDir dir;
    std::atomic<bool> terminated{false};
    std::unique_ptr<TLogThread> thread;

    explicit Writer(std::vector<std::tm> readings = {At(2024, 1, 5, 9, 7, 3)})
    {
        TLogThread::Options options;
        options.folder = dir.Path().string() + "/";
        options.clock = std::make_shared<ScriptedClock>(std::move(readings));
        thread = std::make_unique<TLogThread>(terminated, options);
    }
    void Push(const std::u16string& text) { thread->fQueue->Push(text); }
    // Waits until everything queued so far has been taken and written.
    std::string File(const std::string& name, std::size_t lines)
    {
        EXPECT_TRUE(WaitUntil([&] {
            const std::string bytes = ReadBytes(dir.Path() / name);
            // Counts line ends, not bytes, so a line written only in part is not taken as done.
            // Extra lines do not stop the wait, and the whole file is returned so that the
            // caller's comparison shows them. After a timeout the check fails but the test goes on
            // with what is there.
            return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) >= lines;
        }));
        return ReadBytes(dir.Path() / name);
    }
};

TEST(LogLine, FormsOfDayFileAndLine)
{
    EXPECT_EQ(LogFileName(At(2024, 1, 5, 23, 59, 59)), "2024-01-05.txt");
    EXPECT_EQ(LogLine(At(2024, 1, 5, 9, 7, 3), "x"), "2024-01-05 09:07:03\tx\r\n");
    EXPECT_TRUE(ExecutableFolder().ends_with("/"));
}

TEST(LogWriter, LinesOfOneDayGoToOneFileInQueueOrder)
{
    Writer writer;
    writer.Push(u"第一行");
    writer.Push(u"second");
    const std::string expected = "2024-01-05 09:07:03\t" + codepage::Narrow(u"第一行") + "\r\n" +
                                 "2024-01-05 09:07:03\tsecond\r\n";
    EXPECT_EQ(writer.File("2024-01-05.txt", 2), expected);
    // Exactly one entry in the folder means that no second or temporary file was left beside the
    // day's file.
    EXPECT_EQ(std::distance(fs::directory_iterator(writer.dir.Path()), {}), 1);
}

// On Linux each entry of /proc/self/task is named after a thread id, so two snapshots can be
// compared to find new threads.
std::set<std::string> Threads()
{
    std::set<std::string> tids;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        tids.insert(task.path().filename().string());
    return tids;
}

// Context switches of the given threads: an idle writer adds none.
long Switches(const std::set<std::string>& tids)
{
    // The text matches two lines of each status file, the voluntary and the nonvoluntary count,
    // and both are added. A thread that has ended has no file to read and adds nothing.
    long total = 0;
    for (const std::string& tid : tids) {
        std::ifstream status("/proc/self/task/" + tid + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

TEST(LogWriter, AnIdleWriterSleepsWritesNothingAndNeverTakesAnEmptyText)
{
    // Taken before the writer exists, so that the difference from the later snapshot is the
    // writer's own threads and not the test's.
    const std::set<std::string> before = Threads();
    Writer writer;
    std::set<std::string> writerThreads;  // whatever the writer started (a sanitizer's threads came earlier)
    for (const std::string& tid : Threads())
        if (!before.count(tid))
            writerThreads.insert(tid);
    ASSERT_FALSE(writerThreads.empty());
    std::this_thread::sleep_for(50ms);  // let it reach its sleep
    const long switches = Switches(writerThreads);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Switches(writerThreads), switches);  // no polling
    EXPECT_TRUE(fs::is_empty(writer.dir.Path()));
    // Pushed ahead of a real text, so that once "after" is in the file the empty one has had its
    // turn. Had it been written, a line with nothing after the tab would come first.
    writer.Push(u"");
    writer.Push(u"after");
    EXPECT_EQ(writer.File("2024-01-05.txt", 1), "2024-01-05 09:07:03\tafter\r\n");
}

TEST(LogWriter, ALineAcrossMidnightKeepsTheDayOfItsFirstReading)
{
    // The first reading, 23:59:59 on the 5th, picks the file, and the second, 00:00:00 on the 6th,
    // stamps the line. So the file of the 5th ends up holding a line dated the 6th.
    Writer writer({At(2024, 1, 5, 23, 59, 59), At(2024, 1, 6, 0, 0, 0)});
    writer.Push(u"late");
    EXPECT_EQ(writer.File("2024-01-05.txt", 1), "2024-01-06 00:00:00\tlate\r\n");
}

TEST(LogWriter, AFileThatCannotBeOpenedLosesTheLineAndTheWriterGoesOn)
{
    Writer writer;
    fs::create_directory(writer.dir.Path() / "2024-01-05.txt");  // a folder where the file should be
    writer.Push(u"lost");
    // An empty queue tells only that the text was taken, not that the open was tried. The pause
    // that follows gives the writer time to fail before the folder is removed; otherwise "lost"
    // could still find a free name.
    EXPECT_TRUE(WaitUntil([&] { return writer.thread->fQueue->Count() == 0; }));
    std::this_thread::sleep_for(50ms);
    fs::remove(writer.dir.Path() / "2024-01-05.txt");
    writer.Push(u"kept");
    EXPECT_EQ(writer.File("2024-01-05.txt", 1), "2024-01-05 09:07:03\tkept\r\n");
}

TEST(LogWriter, ALinkFifoOrFolderAtTheDaysNameIsNeverWrittenThroughAndNeverBlocks)
{
    struct Row {
        const char* name;
        std::function<void(const fs::path& day, const fs::path& dir)> make;
    };
    const Row rows[] = {
        {"link to another file", [](const fs::path& day, const fs::path& dir) {
             WriteBytes(dir / "other.txt", "mine\n");
             fs::create_symlink(dir / "other.txt", day);
         }},
        {"FIFO", [](const fs::path& day, const fs::path&) { ASSERT_EQ(mkfifo(day.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& day, const fs::path&) { fs::create_directory(day); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto writer = std::make_unique<Writer>();
        const fs::path dir = writer->dir.Path();
        // The obstacle is in place before the push, so the writer meets it on its first attempt to
        // open the day's file.
        row.make(dir / "2024-01-05.txt", dir);
        writer->Push(u"dropped");
        EXPECT_TRUE(WaitUntil([&] { return writer->thread->fQueue->Count() == 0; }));
        writer->terminated.store(true);
        WakeLogWriters();
        // Opening a FIFO for writing normally blocks until a reader comes, and none ever does
        // here. A writer stuck in that open would never finish and this wait would time out.
        EXPECT_TRUE(WaitUntil([&] { return writer->thread->Finished(); }));  // shutdown is not held up
        // Only the link row makes other.txt. Its bytes would have grown if the writer had followed
        // the link.
        if (fs::exists(dir / "other.txt")) {
            EXPECT_EQ(ReadBytes(dir / "other.txt"), "mine\n");
        }
        writer.reset();
    }
}

TEST(LogWriter, AFolderThatCannotTakeTheFileSendsItToTheStateFolder)
{
    TempWorkDir state;
    // Set before the writer starts, and removed only after the inner block has destroyed it, so
    // the environment does not change under a running writer.
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    {
        std::atomic<bool> terminated{false};
        TLogThread::Options options;
        // The parent exists but this folder does not, so the day's file cannot be opened there and
        // the writer has to fall back.
        options.folder = (state.Path() / "no-such-folder").string() + "/";
        options.clock = std::make_shared<ScriptedClock>(std::vector<std::tm>{At(2024, 1, 5, 9, 7, 3)});
        TLogThread thread(terminated, options);
        thread.fQueue->Push(u"elsewhere");
        const fs::path file = state.Path() / "venue-register" / "2024-01-05.txt";
        EXPECT_TRUE(WaitUntil([&] { return ReadBytes(file).size() > 0; }));
        EXPECT_EQ(ReadBytes(file), "2024-01-05 09:07:03\telsewhere\r\n");
    }
    unsetenv("XDG_STATE_HOME");
}

// An installed program run as root could write into /usr/bin: it always
// writes into the state folder, for root /root/.local/state/venue-register.
TEST(LogWriter, AnInstalledBuildWritesIntoTheStateFolderEvenWhereItsOwnFolderIsWritable)
{
    TempWorkDir home;
    const char* savedHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string previousHome = savedHome ? savedHome : "";
    setenv("HOME", home.Path().c_str(), 1);
    // With this variable unset, the state folder is worked out from HOME as .local/state, which is
    // what the expected path checks.
    unsetenv("XDG_STATE_HOME");
    {
        std::atomic<bool> terminated{false};
        TLogThread::Options options;
        options.folder.clear();  // what DefaultLogFolder() gives an installed build
        options.clock = std::make_shared<ScriptedClock>(std::vector<std::tm>{At(2024, 1, 5, 9, 7, 3)});
        TLogThread thread(terminated, options);
        thread.fQueue->Push(u"installed");
        const fs::path file = home.Path() / ".local/state/venue-register/2024-01-05.txt";
        EXPECT_TRUE(WaitUntil([&] { return ReadBytes(file).size() > 0; }));
        EXPECT_EQ(ReadBytes(file), "2024-01-05 09:07:03\tinstalled\r\n");
    }
    EXPECT_EQ(DefaultLogFolder(), ExecutableFolder());  // this build is not an installed one
    if (savedHome)
        setenv("HOME", previousHome.c_str(), 1);
}

TEST(LogWriter, EndsWhenTheApplicationTerminates)
{
    Writer writer;
    EXPECT_FALSE(writer.thread->Finished());
    writer.terminated.store(true);
    // An idle writer sleeps without polling, so the flag alone would go unnoticed until something
    // woke it.
    WakeLogWriters();  // what the application does when it sets the flag
    EXPECT_TRUE(WaitUntil([&] { return writer.thread->Finished(); }));
    writer.Push(u"too late");  // harmless, and never written
    // Gives a wrong write time to show up, since an empty folder straight after the push would
    // prove little.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(fs::is_empty(writer.dir.Path()));
}

TEST(LogWriter, CopiesEachLineToTheLogWindow)
{
    // The copies come from the writer's thread, hence the lock around the list.
    struct Receiver : ILogWindow {
        std::mutex lock;
        std::vector<std::tuple<unsigned, std::string, long>> got;
        void SendMessage(unsigned message, const char* line, long param) override
        {
            std::lock_guard guard(lock);
            got.emplace_back(message, line, param);
        }
    } receiver;
    SetLogWindow(&receiver);
    Writer writer;
    writer.Push(u"窗口");
    const std::string file = writer.File("2024-01-05.txt", 1);
    // The writer is destroyed first, so the list can be read without the lock and no copy can
    // reach the receiver once it is detached. The line may be on disk before its copy is
    // delivered, so seeing the file is not enough.
    writer.thread.reset();
    SetLogWindow(nullptr);
    ASSERT_EQ(receiver.got.size(), 1u);
    EXPECT_EQ(std::get<0>(receiver.got[0]), 2023u);
    // The window gets the very bytes of the file: time stamp, tab, code page text and CR LF.
    EXPECT_EQ(std::get<1>(receiver.got[0]), file);
    EXPECT_EQ(std::get<2>(receiver.got[0]), 0);
}

TEST(LogWriter, ProcessWideQueueIsTheFirstRunningWriters)
{
    // Holds only if no writer from an earlier test is still alive.
    EXPECT_EQ(LogWriter(), nullptr);
    SubmitLogLine(u"nobody listens");  // dropped without harm
    Writer first;
    Writer second;
    EXPECT_EQ(LogWriter(), first.thread->fQueue);
    SubmitLogLine(u"via the writer");
    EXPECT_EQ(first.File("2024-01-05.txt", 1), "2024-01-05 09:07:03\tvia the writer\r\n");
    first.thread.reset();
    // The second writer is still running but does not take over, so lines submitted from here on
    // are dropped rather than moved to its folder.
    EXPECT_EQ(LogWriter(), nullptr);
    SubmitLogLine(u"dropped");
}

TEST(LogWriter, ManyProducersLoseNothingAndKeepTheirOrder)
{
    constexpr int kProducers = 8, kEach = 10'000;
    Writer writer;
    std::vector<std::thread> producers;
    // p is captured by value because the loop changes it while the threads run; the writer and the
    // constants are shared.
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                const std::string s = std::to_string(p) + " " + std::to_string(i);
                // Digits and a space are ASCII, so widening byte by byte gives valid UTF-16.
                // Producer 3 sends "3 0", "3 1" and so on up to "3 9999".
                writer.Push(std::u16string(s.begin(), s.end()));
            }
        });
    for (auto& t : producers)
        t.join();
    std::istringstream lines(writer.File("2024-01-05.txt", kProducers * kEach));
    std::map<int, int> next;
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        int producer = 0, index = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "2024-01-05 09:07:03\t%d %d\r", &producer, &index), 2) << line;
        // Lines of different producers may mix, but each producer's own indexes must run 0, 1, 2
        // without a gap; a new map entry starts at 0. A line lost in the middle fails here, one
        // lost at the end fails the total of 80,000 below.
        ASSERT_EQ(index, next[producer]++) << "producer " << producer;
        ++count;
    }
    EXPECT_EQ(count, kProducers * kEach);
}

}  // namespace

// The state folder as a link, as dotfile managers make it: this user's (or
// root's) link to this user's own folder is used, and the folder made
// owner-only as a plain one is (0775 where each user has a private group and
// umask 002). A link of another user's, or to another user's folder, is
// refused; the writer then says once on stderr, naming the link, that its
// lines are lost.
TEST(LogWriter, AStateFolderThatIsTheUsersOwnLinkIsUsed)
{
    // Each row starts from a good link to a 0700 folder, which spoil then changes. Giving a file
    // to another user takes root, so those rows are passed over for anybody else.
    struct Row {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path& link)> spoil;
        bool used;
    };
    const Row rows[] = {
        {"own link to own folder", false, [](const fs::path&) {}, true},
        {"to its own 0775 folder", false,
         [](const fs::path& link) {
             fs::permissions(fs::read_symlink(link), fs::perms::owner_all | fs::perms::group_all |
                                                         fs::perms::others_read | fs::perms::others_exec);
         },
         true},
        {"to its own folder anybody can write", false,
         [](const fs::path& link) { fs::permissions(fs::read_symlink(link), fs::perms::all); }, true},
        {"another user's link", true, [](const fs::path& link) { ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0); },
         false},
        {"to another user's folder", true,
         [](const fs::path& link) { ASSERT_EQ(chown(fs::read_symlink(link).c_str(), 65534, 65534), 0); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && geteuid() != 0)
            continue;
        TempWorkDir dir;
        const fs::path target = dir.Path() / "dotfiles" / "venue-register";
        fs::create_directories(target);
        // Set outright so that the starting mode does not depend on the umask of whoever runs the
        // tests.
        fs::permissions(target, fs::perms::owner_all);
        fs::create_directories(dir.Path() / "state");
        const fs::path link = dir.Path() / "state" / "venue-register";
        fs::create_directory_symlink(target, link);
        row.spoil(link);
        setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);

        testing::internal::CaptureStderr();
        {
            std::atomic<bool> terminated{false};
            TLogThread::Options options;
            options.folder.clear();  // the state folder only
            options.clock = std::make_shared<ScriptedClock>(std::vector<std::tm>{At(2024, 1, 5, 9, 7, 3)});
            TLogThread thread(terminated, options);
            thread.fQueue->Push(u"one");
            // Two lines, so that a refused folder gives two losses and the single message expected
            // on stderr proves that the writer does not repeat itself.
            thread.fQueue->Push(u"two");
            EXPECT_TRUE(thread.WaitUntilWritten(10s));
        }
        // Read after the writer is gone, so that anything it said while ending is included.
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("XDG_STATE_HOME");
        if (row.used) {
            EXPECT_EQ(ReadBytes(target / "2024-01-05.txt"), "2024-01-05 09:07:03\tone\r\n2024-01-05 09:07:03\ttwo\r\n");
            // The mode must be back at 0700 even in the rows that opened the folder to 0775 or
            // 0777.
            EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_FALSE(fs::exists(target / "2024-01-05.txt"));
            EXPECT_EQ(err, "venue-register: the day's log cannot be written (" + link.string() + ": " +
                               codepage::ToUtf8(codepage::SystemErrorText(EACCES)) + "); its lines are lost\n");
        }
    }
}
