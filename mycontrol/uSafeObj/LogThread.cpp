#include "uSafeObj/LogThread.h"

#include <fcntl.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "posix/FileDescriptor.h"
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

void TLogThread::WriteLine(const std::string& text) noexcept
{
    try {
        // The day is read before the file is opened, the time after: a line
        // written across midnight keeps the earlier day's file.
        const std::string path = options_.folder + LogFileName(options_.clock->Now());
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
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
