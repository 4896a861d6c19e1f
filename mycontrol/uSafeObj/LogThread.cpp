#include "uSafeObj/LogThread.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include "codepage/CodePage.h"
#include "codepage/LocaleText.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderFiles.h"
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

std::string ErrorAbout(const std::string& path, const std::u16string& text)
{
    return path + ": " + codepage::ToUtf8(text);
}

}  // namespace

std::string DefaultLogFolder()
{
#ifdef VENUE_LOG_IN_STATE_FOLDER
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
            // The program's folder, given with its trailing separator.
            file = OpenForAppend(FileDescriptor(), options_.folder.substr(0, options_.folder.size() - 1), name, error);
            if (file.get() < 0)
                failure = ErrorAbout(options_.folder + name, ErrorText(error));
        }
        // The program's folder cannot take the file (an installed program
        // lives in /usr/bin): the state folder takes it instead.
        if (options_.folder.empty() || (file.get() < 0 && IsFolderRefusal(error))) {
            const StateFolder state = OpenStateFolder();
            if (state.directory.get() >= 0) {
                file = OpenForAppend(state.directory, state.path, name, error);
                if (file.get() < 0)
                    failure = ErrorAbout(state.path + kPathSeparator + name, ErrorText(error));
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
            // The C library's write: its errno, in its words.
            ReportLost(ErrorAbout(options_.folder.empty() ? name : options_.folder + name,
                                  codepage::SystemErrorText(errno)));
            return;
        }
        lossReported_ = false;
        if (ILogWindow* window = LogWindow())
            window->SendMessage(ILogWindow::kMessage, line.c_str(), 0);
    } catch (...) {
        // Nothing here may end the writer.
    }
}
