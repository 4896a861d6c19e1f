#include "uSafeObj/LogThread.h"

#include <cerrno>
#include <cstdio>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "platform/FileDescriptor.h"
#include "platform/StateFolder.h"
#include "uSafeObj/LogFormat.h"
#include "uSafeObj/LogWriter.h"

TLogThread::TLogThread(const std::atomic<bool>& terminated, Options options)
    : terminated_(terminated), options_(std::move(options))
{
    RegisterLogWriter(*this);
    thread_ = std::thread([this] { Run(); });
}

TLogThread::~TLogThread()
{
    UnregisterLogWriter(*this);
    Terminate();
    thread_.join();
}

void TLogThread::Terminate() noexcept
{
    stop_.store(true);
    fQueue->Wake();
}

void TLogThread::Run() noexcept
{
    while (!Stopping()) {
        busy_.store(true);  // before the line leaves the queue: a waiter never sees it nowhere
        std::string text;
        try {
            text = codepage::Narrow(fQueue->Pop());
        } catch (...) {
            // Out of memory: the line is lost like any other that cannot be written.
        }
        if (!text.empty())
            WriteLine(text);
        busy_.store(false);
        if (text.empty()) {
            // An empty text reads as an empty queue: sleep until there is more.
            fQueue->WaitForText([this] { return Stopping(); });
        }
    }
    finished_.store(true);
}

bool TLogThread::WaitUntilWritten(std::chrono::milliseconds limit) const noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The queue first, then the writer: a line popped in between shows as busy.
    while (!finished_.load() && (fQueue->Count() != 0 || busy_.load())) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void TLogThread::ReportLost(const std::string& reason) noexcept
{
    if (lossReported_)
        return;
    lossReported_ = true;
    std::fprintf(stderr, "venue-register: the day's log cannot be written (%s); its lines are lost\n", reason.c_str());
}

namespace {

// The day's file for appending: never through a link, never waiting on a FIFO,
// and only when it is a regular file. -1 otherwise, with errno set.
FileDescriptor OpenDayFile(int folder, const std::string& name)
{
    FileDescriptor file(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    struct stat info {};
    if (file.get() >= 0 && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        errno = EINVAL;
        return FileDescriptor();
    }
    return file;
}

std::string ErrorAbout(const std::string& path, int error)
{
    return path + ": " + codepage::ToUtf8(codepage::SystemErrorText(error));
}

// The program's folder cannot take the file (an installed program lives in
// /usr/bin): the state folder takes it instead.
bool FolderRefused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENOENT;
}

}  // namespace

std::string DefaultLogFolder()
{
#ifdef VENUE_PACKAGE_BUILD
    return {};
#else
    return ExecutableFolder();
#endif
}

void TLogThread::WriteLine(const std::string& text) noexcept
{
    try {
        // The day is read before the file is opened, the time after: a line
        // written across midnight keeps the earlier day's file.
        const std::string name = LogFileName(options_.clock->Now());
        FileDescriptor file;
        std::string failure;
        int error = 0;
        if (!options_.folder.empty()) {
            file = OpenDayFile(AT_FDCWD, options_.folder + name);
            error = errno;
            if (file.get() < 0)
                failure = ErrorAbout(options_.folder + name, error);
        }
        if (options_.folder.empty() || (file.get() < 0 && FolderRefused(error))) {
            const StateFolder state = OpenStateFolder();
            if (state.directory.get() >= 0) {
                file = OpenDayFile(state.directory.get(), name);
                if (file.get() < 0)
                    failure = ErrorAbout(state.path + "/" + name, errno);
            } else {
                failure = state.Reason();
            }
        }
        if (file.get() < 0) {
            ReportLost(failure);
            return;
        }
        const std::string line = LogLine(options_.clock->Now(), text);
        if (!WriteAll(file.get(), line)) {
            ReportLost(ErrorAbout(options_.folder.empty() ? name : options_.folder + name, errno));
            return;
        }
        lossReported_ = false;
        if (ILogWindow* window = LogWindow())
            window->SendMessage(ILogWindow::kMessage, line.c_str(), 0);
    } catch (...) {
        // Nothing here may end the writer.
    }
}
