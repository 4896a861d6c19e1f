#include "uSafeObj/LogThread.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "posix/FileDescriptor.h"
#include "posix/StateFolder.h"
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
        std::string text;
        try {
            text = codepage::Narrow(fQueue->Pop());
        } catch (...) {
            // Out of memory: the line is lost like any other that cannot be written.
        }
        if (text.empty()) {
            // An empty text reads as an empty queue: sleep until there is more.
            fQueue->WaitForText([this] { return Stopping(); });
            continue;
        }
        WriteLine(text);
    }
    finished_.store(true);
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
        if (!options_.folder.empty())
            file = OpenDayFile(AT_FDCWD, options_.folder + name);
        if (options_.folder.empty() || (file.get() < 0 && FolderRefused(errno))) {
            const StateFolder state = OpenStateFolder();
            if (state.directory.get() >= 0)
                file = OpenDayFile(state.directory.get(), name);
        }
        if (file.get() < 0)
            return;  // the line is lost, silently
        const std::string line = LogLine(options_.clock->Now(), text);
        WriteAll(file.get(), line);  // a failed write loses the line, silently
        if (ILogWindow* window = LogWindow())
            window->SendMessage(ILogWindow::kMessage, line.c_str(), 0);
    } catch (...) {
        // Nothing here may end the writer.
    }
}
