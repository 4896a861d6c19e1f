// The window while a slow server thinks, on a real X server without a window
// manager (run under Xvfb with the xcb platform), against the demo server
// answering after a delay. The desktop's side is played over a connection of
// the test's own: pings, a window covering the form, typing and clicking
// through XTEST, and a close from the title bar.
// A busy machine delays X events and timers by seconds: each test holds the
// server's answer back (on the exchange's thread, the window still waiting)
// until what it looks for during the wait has happened, within generous
// limits, and waits for the window's events rather than for time to pass.

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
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
#include "support/XdndSource.h"

namespace {


// Message boxes that record, as each opens, what the operator's side looks like.
class WitnessBoxes : public RecordingBoxes {
public:
    std::function<void()> witness;
    void ShowMessage(const QString& title, const QString& text) override
    {
        if (witness)
            witness();
        RecordingBoxes::ShowMessage(title, text);
    }
};

QPoint CentreOf(const QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

constexpr int kGenerousMs = 60000;
constexpr std::chrono::seconds kPingLimit{30};

// Notes, on the window's thread, that a widget was asked to close.
class CloseSeen : public QObject {
public:
    explicit CloseSeen(QWidget* widget) { widget->installEventFilter(this); }
    std::atomic<bool> seen{false};
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            seen = true;
        return false;
    }
};

}  // namespace

class WindowBusyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempWorkDir> workDir;
    FakeKeyRuntime keyRuntime;

    TApplication& app() { return *TApplication::Instance(); }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a real X server (run under Xvfb)");
        keyRuntime.answer = R"(<haspscope><hasp id="A1"/></haspscope>)";
    }
    void init() { workDir = std::make_unique<TempWorkDir>(); }
    void cleanup() { workDir.reset(); }

    // During the wait the window answers pings, repaints what was covered and
    // drops what the operator types and clicks: nothing acts afterwards.
    void theWindowLivesAndTakesNoInputWhileTheServerThinks()
    {
        auto boxes = std::make_unique<RecordingBoxes>();
        RecordingBoxes& shown = *boxes;
        app().SetMessageBoxes(std::move(boxes));
        // A longer wait for measuring by hand: VENUE_BUSY_DELAY=12.
        const QByteArray delay = qEnvironmentVariableIsSet("VENUE_BUSY_DELAY") ? qgetenv("VENUE_BUSY_DELAY") : "2";
        DemoServer server({"--delay", delay.toStdString()});
        CurlTransport curl;
        RedirectTransport redirect(curl, server.Url());
        XConnection x;

        std::atomic<Clock::time_point> uncovered{};
        QPoint nameBox, regButton;
        QRect formArea;
        std::unique_ptr<PaintTimes> paints;
        std::unique_ptr<Pinger> pinger;
        std::atomic<bool> disabledMeanwhile{false};
        bool seenInTime = false;
        WatchedTransport transport(
            redirect,
            [&] {
                // The operator clicks into the venue box and types, clicks the
                // other button, and another window passes over the form.
                x.Type("abc");
                x.Click(nameBox);
                x.Type("zz");
                x.Click(regButton);
                x.CoverAndUncover(formArea, std::chrono::milliseconds(100));
                uncovered = Clock::now();
            },
            [&] {
                // The answer waits until the window has, during the wait, taken
                // in all of that (a ping sent after it came back), drawn
                // itself again and been seen disabled.
                seenInTime = WaitUntil([&] {
                    return pinger->AnsweredAfter(uncovered.load()) && paints->After(uncovered.load()) &&
                           disabledMeanwhile;
                });
            });
        TForm1 form(app(), transport, keyRuntime);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, kGenerousMs));
        form.activateWindow();
        nameBox = CentreOf(form.edtName);
        regButton = CentreOf(form.btnReg);
        formArea = QRect(form.mapToGlobal(QPoint(0, 0)), form.size());

        // The input path works: a click and keys reach the venue box when idle.
        x.Click(nameBox);
        x.Type("q");
        QTRY_COMPARE_WITH_TIMEOUT(form.edtName->text(), QStringLiteral("q"), kGenerousMs);
        form.edtName->setText(QStringLiteral("场所"));
        form.edtMobile->setText(QStringLiteral("13800000000"));
        form.edtCode->clear();

        paints = std::make_unique<PaintTimes>(&form);
        pinger = std::make_unique<Pinger>(form.winId(), kPingLimit);
        QTimer look;
        connect(&look, &QTimer::timeout, [&] {
            if (transport.posts > 0 && !form.btnCode->isEnabled() && QGuiApplication::overrideCursor() &&
                QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor)
                disabledMeanwhile = true;
        });
        look.start(20);
        x.Click(CentreOf(form.btnCode));
        QTRY_VERIFY_WITH_TIMEOUT(transport.posts > 0, kGenerousMs);  // the click started the request
        QTRY_VERIFY_WITH_TIMEOUT(form.tmCode->isActive(), kGenerousMs);  // and it was accepted
        look.stop();
        QVERIFY2(seenInTime, "the window did not take in the input, repaint and show itself busy within a minute");
        // Anything replayed would arrive now: every X event sent so far has
        // been read once a ping sent after the request has come back.
        const Clock::time_point afterwards = Clock::now();
        QTRY_VERIFY_WITH_TIMEOUT(pinger->AnsweredAfter(afterwards), kGenerousMs);
        QTest::qWait(300);
        pinger->Stop();

        QCOMPARE(transport.posts.load(), 1);  // the click on 获取注册文件 sent nothing
        QCOMPARE(form.edtName->text(), QStringLiteral("场所"));
        QCOMPARE(form.edtCode->text(), QString());  // "abc" was not replayed into the box that has focus now
        QCOMPARE(form.focusWidget(), form.edtCode);
        QVERIFY(shown.shown.empty());
        QVERIFY(disabledMeanwhile);

        // Every ping sent while the server thought was answered; how fast is
        // for the benchmark to say, the test prints it.
        int during = 0;
        double slowest = 0;
        for (const auto& ping : pinger->Pings()) {
            if (ping.sent < transport.started.load() || ping.sent > transport.ended.load())
                continue;
            ++during;
            QVERIFY2(ping.answeredMs >= 0, qPrintable(QStringLiteral("a ping %1 ms into the wait had no answer")
                                                          .arg(Milliseconds(ping.sent - transport.started.load()))));
            slowest = std::max(slowest, ping.answeredMs);
        }
        QVERIFY(during > 0);
        const std::optional<Clock::time_point> repainted = paints->After(uncovered.load());
        QVERIFY2(repainted && *repainted < transport.ended.load(),
                 "the form was not repainted while the server thought");
        qInfo("during a %.1f s wait: %d pings, slowest answer %.2f ms; repainted %.2f ms after being uncovered",
              Milliseconds(transport.ended.load() - transport.started.load()) / 1000, during, slowest,
              Milliseconds(*repainted - uncovered.load()));
    }

    // A close from the title bar while a request is in flight: the window
    // closes once the request has ended; for a registration file, once it is
    // on disk and its message has been shown. The countdown keeps running.
    void aCloseWaitsForTheRequest_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::newRow("code request") << false;
        QTest::newRow("registration-file request") << true;
    }
    void aCloseWaitsForTheRequest()
    {
        QFETCH(bool, registration);
        auto boxes = std::make_unique<WitnessBoxes>();
        WitnessBoxes& shown = *boxes;
        app().SetMessageBoxes(std::move(boxes));
        DemoServer server({"--delay", "1.5"});
        CurlTransport curl;
        RedirectTransport redirect(curl, server.Url());
        XConnection x;
        std::atomic<bool> closeMeanwhile{false};
        std::atomic<int> ticks{0};
        std::unique_ptr<CloseSeen> close;
        bool seenInTime = true;
        xcb_window_t formWindow = XCB_NONE;
        WatchedTransport transport(
            redirect,
            [&] {
                if (closeMeanwhile)
                    x.SendProtocolMessage(formWindow, x.Atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME);
            },
            [&] {
                // The answer waits for the close to reach the window and, for a
                // registration file, for the countdown's next tick.
                if (closeMeanwhile)
                    seenInTime = WaitUntil([&] { return close->seen && (!registration || ticks > 0); });
            });
        TForm1 form(app(), transport, keyRuntime);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, kGenerousMs));
        formWindow = form.winId();
        close = std::make_unique<CloseSeen>(&form);
        connect(form.tmCode, &QTimer::timeout, [&] { ++ticks; });

        form.edtName->setText(QStringLiteral("场所"));
        form.edtMobile->setText(QStringLiteral("13800000000"));
        const auto file = std::filesystem::u8path(u8"注册文件/场所.dat");
        bool visibleAtMessage = false;
        bool storedAtMessage = false;
        shown.witness = [&] {
            visibleAtMessage = form.isVisible();
            storedAtMessage = std::filesystem::exists(file);
        };
        if (registration) {
            form.btnCode->click();
            QVERIFY(form.tmCode->isActive());
            form.edtCode->setText(QString::fromStdString(server.NextCode()));
        }
        const int countdownBefore = form.CountdownSeconds();
        ticks = 0;
        closeMeanwhile = true;
        (registration ? form.btnReg : form.btnCode)->click();

        QVERIFY2(seenInTime, "the close (and the countdown's tick) did not reach the window within a minute");
        QVERIFY(!form.isVisible());  // closed: as the last window, the program ends here
        QCOMPARE(transport.posts.load(), registration ? 2 : 1);
        if (registration) {
            QCOMPARE(shown.shown.size(), size_t(1));
            QCOMPARE(shown.shown[0].text, QStringLiteral("获取注册文件成功"));
            QVERIFY(visibleAtMessage);  // the operator saw it before the window went
            QVERIFY(storedAtMessage);
            QVERIFY(std::filesystem::file_size(file) > 0);
            QVERIFY2(form.CountdownSeconds() < countdownBefore, "the countdown stood still during the wait");
        } else {
            QVERIFY(shown.shown.empty());
            QCOMPARE(form.CountdownSeconds(), 60);
        }
    }

    // Accessibility reaches the boxes without a key or a click. During a
    // request its edits are refused: the boxes show, and keep, what was sent;
    // afterwards they are editable again.
    void nothingChangesWhatARequestSentWhileItIsInFlight()
    {
        app().SetMessageBoxes(std::make_unique<RecordingBoxes>());
        DemoServer server({"--delay", "1.5"});
        CurlTransport curl;
        RedirectTransport redirect(curl, server.Url());
        std::atomic<bool> inFlight{false};
        std::atomic<int> rounds{0};
        bool seenInTime = false;
        // The answer waits until the edits have been tried during the wait.
        WatchedTransport transport(
            redirect, [&] { inFlight = true; }, [&] { seenInTime = WaitUntil([&] { return rounds > 0; }); });
        TForm1 form(app(), transport, keyRuntime);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, kGenerousMs));
        form.edtName->setText(QStringLiteral("场所"));
        form.edtMobile->setText(QStringLiteral("13800000000"));
        form.edtCode->setText(QStringLiteral("654321"));
        QLineEdit* const sent[] = {form.edtID, form.edtName, form.edtMobile, form.edtCode};
        QStringList before;
        for (QLineEdit* box : sent)
            before << box->text();

        const auto accessible = [](QLineEdit* box) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
            return face && face->editableTextInterface() ? face : nullptr;
        };
        using Edit = std::function<void(QAccessibleInterface*)>;
        const Edit edits[] = {
            [](QAccessibleInterface* f) { f->setText(QAccessible::Value, QStringLiteral("别处")); },
            [](QAccessibleInterface* f) { f->editableTextInterface()->insertText(0, QStringLiteral("别")); },
            [](QAccessibleInterface* f) { f->editableTextInterface()->deleteText(0, 1); },
            [](QAccessibleInterface* f) { f->editableTextInterface()->replaceText(0, 2, QStringLiteral("别处")); },
        };
        // Idle, these edits do change a box: what follows is not vacuous.
        QVERIFY(accessible(form.edtName));
        edits[1](accessible(form.edtName));
        QCOMPARE(form.edtName->text(), QStringLiteral("别场所"));
        form.edtName->setText(before[1]);

        QStringList changed;
        QTimer poke;
        connect(&poke, &QTimer::timeout, [&] {
            if (!inFlight)
                return;
            ++rounds;
            for (int i = 0; i < 4; ++i) {
                QAccessibleInterface* face = accessible(sent[i]);
                if (!face || !sent[i]->isReadOnly())
                    changed << sent[i]->objectName() + QStringLiteral(" editable");
                for (const Edit& edit : edits) {
                    if (face)
                        edit(face);
                    if (sent[i]->text() != before[i] || (face && face->text(QAccessible::Value) != before[i]))
                        changed << sent[i]->objectName() + QStringLiteral(": ") + sent[i]->text();
                }
            }
        });
        poke.start(100);
        form.btnCode->click();
        poke.stop();
        QVERIFY2(seenInTime, "no edit was tried during the wait within a minute");
        QVERIFY(form.tmCode->isActive());
        QVERIFY(rounds > 0);
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u'\n')));
        QVERIFY(server.NextLine().ends_with(" for mobile 13800000000"));  // the server got what was sent
        for (int i = 0; i < 4; ++i) {
            QVERIFY(!sent[i]->isReadOnly());
            QCOMPARE(sent[i]->text(), before[i]);
        }
        edits[1](accessible(form.edtName));  // editable again
        QCOMPARE(form.edtName->text(), QStringLiteral("别场所"));
    }

    // Another program's drag over the form during a request is told "no
    // action", on a box, a label or the disabled button, so its source keeps
    // the text; idle, a drop on a box is taken as it always was.
    void aDropDuringARequestIsRefusedAndTakenWhenIdle()
    {
        app().SetMessageBoxes(std::make_unique<RecordingBoxes>());
        DemoServer server({"--delay", "1"});
        CurlTransport curl;
        RedirectTransport redirect(curl, server.Url());
        std::vector<std::pair<const char*, XdndSource::Result>> during;
        std::vector<std::pair<const char*, QPoint>> targets;
        xcb_window_t formWindow = XCB_NONE;
        WatchedTransport transport(redirect, [&] {
            XdndSource source;
            for (const auto& [name, at] : targets)
                during.emplace_back(name, source.DragAndDrop(formWindow, at, "拖来的"));
        });
        TForm1 form(app(), transport, keyRuntime);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, kGenerousMs));
        formWindow = form.winId();
        form.edtName->setText(QStringLiteral("场所"));
        form.edtMobile->setText(QStringLiteral("13800000000"));
        targets = {{"venue box", CentreOf(form.edtName)}, {"label", CentreOf(form.Label2)},
                   {"disabled button", CentreOf(form.btnCode)}};

        form.btnCode->click();
        QVERIFY(form.tmCode->isActive());
        QCOMPARE(during.size(), size_t(3));
        for (const auto& [name, result] : during) {
            QVERIFY2(result.statusSeen, name);
            QVERIFY2(!result.accepted && result.statusAction != XdndSource().Move(), name);
            QVERIFY2(!(result.finished && (result.finishAccepted || result.finishAction != XCB_NONE)), name);
            QVERIFY2(!result.dataAsked, name);
        }
        QCOMPARE(form.edtName->text(), QStringLiteral("场所"));

        // Idle: the venue box takes the drop, and the source is told so.
        XdndSource::Result idle;
        std::atomic<bool> done{false};
        std::thread drag([&] {
            idle = XdndSource().DragAndDrop(formWindow, CentreOf(form.edtName), "拖来的");
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 2 * kGenerousMs);
        drag.join();
        QVERIFY(idle.accepted && idle.dataAsked && idle.finished && idle.finishAccepted);
        QVERIFY(form.edtName->text().contains(QStringLiteral("拖来的")));
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    WindowBusyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_busy_test.moc"
