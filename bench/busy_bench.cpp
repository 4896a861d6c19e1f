// How the window answers the desktop while the server thinks: ping answers
// and repaints after being uncovered, during a 12 s wait for the demo server,
// against the same window idle. Runs on a real X server (tools/bench starts
// Xvfb) with the xcb platform; prints figures, never fails on one.
//   busy_bench [SECONDS]   (the server's delay; 12 by default)

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exchange/CurlTransport.h"
#include "mainFrm/Application.h"
#include "mainFrm/mainFrm.h"
#include "support/DemoServer.h"
#include "support/FakeKeyRuntime.h"
#include "support/PaintTimes.h"
#include "support/RecordingBoxes.h"
#include "support/RedirectTransport.h"
#include "support/TempWorkDir.h"
#include "support/WatchedTransport.h"
#include "support/XConnection.h"
#include "support/XPinger.h"

namespace {

// Measures the same form twice in one process, first idle and then during a request, and prints
// the two sets of figures together. In each run one thread covers and uncovers the form while a
// pinger pings its window, and the main thread either turns the event loop or is inside the
// button's click. The main thread ends a run by clearing an atomic flag, joins the covering
// thread, and then turns the recorded times into a Figures.
struct Figures {
    std::vector<double> pings;     // ms; < 0: unanswered
    std::vector<double> repaints;  // ms after the cover went
};

void Print(const char* what, std::vector<double> values)
{
    // Counted before the negatives are erased, so that they show in the total but not in the
    // spread. {3, -1, 1, 2} gives one unanswered and 1, 2, 3 sorted; index 3 / 2 = 1 picks the
    // median 2. An even count takes the upper of the middle two.
    const auto unanswered = std::count_if(values.begin(), values.end(), [](double v) { return v < 0; });
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        std::printf("  %-28s none (%ld without an answer)\n", what, static_cast<long>(unanswered));
        return;
    }
    std::printf("  %-28s %4zu: min %.2f / median %.2f / max %.2f ms; %ld without an answer\n", what, values.size(),
                values.front(), values[values.size() / 2], values.back(), static_cast<long>(unanswered));
}

// Covers the form once a second and notes when each cover went, while `busy`.
class Coverer {
public:
    Coverer(QRect area, std::atomic<bool>& busy) : area_(area), busy_(busy) {}
    void Run()
    {
        // Opened inside Run, so the connection belongs to the covering thread.
        XConnection x;
        while (busy_) {
            x.CoverAndUncover(area_, std::chrono::milliseconds(100));
            {
                std::lock_guard lock(mutex);
                uncovered.push_back(Clock::now());
            }
            // With the 100 ms cover this makes a round of about a second. The flag is looked at
            // once a round, so a join can wait nearly that long.
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
        }
    }
    // Guards `uncovered`, which Run fills on its own thread and main reads.
    std::mutex mutex;
    std::vector<Clock::time_point> uncovered;

private:
    QRect area_;
    std::atomic<bool>& busy_;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string delay = argc > 1 ? argv[1] : "12";
    // Must come before the application object, which loads the platform plugin as it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    TApplication app(argc, argv);
    app.SetMessageBoxes(std::make_unique<RecordingBoxes>());
    TempWorkDir workDir;
    DemoServer server({"--delay", delay});
    CurlTransport curl;
    RedirectTransport redirect(curl, server.Url());
    WatchedTransport transport(redirect, nullptr);
    FakeKeyRuntime keyRuntime;
    keyRuntime.answer = R"(<haspscope><hasp id="A1"/></haspscope>)";
    TForm1 form(app, transport, keyRuntime);
    form.show();
    // The handle is null until the native window exists; position and window id are taken after
    // exposure.
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    PaintTimes paints(&form);
    const QRect area(form.mapToGlobal(QPoint(0, 0)), form.size());

    // Once idle, once while the server thinks; the same pings and covers.
    const auto measure = [&](bool request) {
        paints.Clear();
        std::atomic<bool> busy{true};
        Coverer coverer(area, busy);
        Pinger pinger(form.winId());
        std::thread covering([&] { coverer.Run(); });
        const Clock::time_point start = Clock::now();
        if (request) {
            form.edtName->setText(QStringLiteral("场所"));
            form.edtMobile->setText(QStringLiteral("13800000000"));
            form.btnCode->click();
        } else {
            // The timer's event also wakes the waiting loop below, which then sees the flag
            // cleared.
            QTimer::singleShot(std::stoi(delay) * 1000, [&] { busy = false; });
            while (busy)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Taken before the join, so the time spent waiting for the covering thread is not
        // measured.
        const Clock::time_point end = Clock::now();
        busy = false;
        covering.join();
        pinger.Stop();
        QCoreApplication::processEvents();
        Figures figures;
        for (const auto& ping : pinger.Pings())
            if (ping.sent >= start && ping.sent <= end)
                figures.pings.push_back(ping.answeredMs);
        std::lock_guard lock(coverer.mutex);
        for (const Clock::time_point gone : coverer.uncovered) {
            if (gone > end)
                continue;
            const std::optional<Clock::time_point> painted = paints.After(gone);
            // A repaint that came after the end counts as unanswered, even if the cover went just
            // before it.
            figures.repaints.push_back(!painted || *painted > end ? -1 : Milliseconds(*painted - gone));
        }
        return figures;
    };

    const Figures idle = measure(false);
    const Figures waiting = measure(true);
    std::printf("The window during a %s s wait for the server, against the same window idle (Xvfb, xcb):\n",
                delay.c_str());
    Print("ping answers, idle", idle.pings);
    Print("ping answers, waiting", waiting.pings);
    Print("repaints uncovered, idle", idle.repaints);
    Print("repaints uncovered, waiting", waiting.repaints);
    return 0;
}
