// The window on Windows, with Qt's windows platform (under Wine in Xvfb in
// CI), against the demo server that windows_demo_server.sh runs beside it:
// its address in VENUE_DEMO_URL, what it prints in the file VENUE_DEMO_LOG.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef FormatMessage

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "exchange/CurlTransport.h"
#include "mainFrm/Application.h"
#include "mainFrm/mainFrm.h"
#include "platform/StateFolder.h"
#include "store/StoreSeams.h"
#include "support/FakeKeyRuntime.h"
#include "support/RecordingBoxes.h"
#include "support/RedirectTransport.h"
#include "support/TempWorkDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps what the server answered, to compare with what was stored.
class KeepingTransport : public ITransport {
public:
    explicit KeepingTransport(ITransport& inner) : inner_(inner) {}
    std::optional<std::string> Post(const std::string& url, const std::string& body) override
    {
        ++posts;
        auto answer = inner_.Post(url, body);
        if (answer)
            last = *answer;
        if (afterAnswer)
            afterAnswer();
        return answer;
    }
    std::string FailureReason() const override { return inner_.FailureReason(); }
    std::atomic<int> posts{0};
    std::string last;
    std::function<void()> afterAnswer;  // on the request's thread, before the answer is stored

private:
    ITransport& inner_;
};

// What Windows does before it ghosts a window: sends it a message and waits.
// From another thread, every 50 ms, as long as it runs.
class Pinger {
public:
    explicit Pinger(HWND window)
        : thread_([this, window] {
              while (!stop_) {
                  const auto sent = Clock::now();
                  DWORD_PTR result = 0;
                  if (!::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result))
                      ++unanswered;
                  if (::IsHungAppWindow(window))
                      ++hung;
                  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
                  slowest = std::max(slowest.load(), took.count());
                  ++pings;
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    ~Pinger() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::atomic<int> pings{0}, unanswered{0}, hung{0};
    std::atomic<long long> slowest{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The verification code the demo server printed last for `mobile`.
QString CodeFor(const QString& mobile)
{
    QFile log(qEnvironmentVariable("VENUE_DEMO_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression line(QStringLiteral("code (\\d+) for mobile ") + mobile);
    QString code;
    for (auto match = line.globalMatch(QString::fromUtf8(log.readAll())); match.hasNext();)
        code = match.next().captured(1);
    return code;
}

// The window in a fresh working directory, talking to the demo server,
// its message boxes recorded.
struct DemoWindow {
    DemoWindow(TApplication& app, IKeyRuntime& keyRuntime)
        : shown(Boxes(app)), redirect(curl, qEnvironmentVariable("VENUE_DEMO_URL").toStdString()),
          transport(redirect), form(app, transport, keyRuntime)
    {
        form.show();
    }
    static RecordingBoxes& Boxes(TApplication& app)
    {
        auto boxes = std::make_unique<RecordingBoxes>();
        RecordingBoxes& recording = *boxes;
        app.SetMessageBoxes(std::move(boxes));
        return recording;
    }

    const TempWorkDir workDir;  // first: the form stores into it
    RecordingBoxes& shown;
    CurlTransport curl;
    RedirectTransport redirect;
    KeepingTransport transport;
    TForm1 form;
};

}  // namespace

class WindowWindowsTest : public QObject {
    Q_OBJECT

    FakeKeyRuntime keyRuntime;
    TApplication& app() { return *TApplication::Instance(); }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("VENUE_DEMO_URL"))
            QSKIP("run by windows_demo_server.sh, beside the demo server");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
        keyRuntime.answer = R"(<haspscope><hasp id="W1"/></haspscope>)";
    }

    // An operator's whole round: the code, the countdown, and the file,
    // stored byte for byte, while the server takes its time; the window
    // answers Windows all along, so Windows never ghosts it.
    void aRegistrationFileFromTheDemoServerWhileTheWindowLives()
    {
        DemoWindow demo(app(), keyRuntime);
        QVERIFY(QTest::qWaitForWindowExposed(&demo.form));
        QCOMPARE(demo.form.windowTitle(), QStringLiteral("场所注册"));

        demo.form.edtName->setText(QStringLiteral("场所甲"));
        demo.form.edtMobile->setText(QStringLiteral("13800000000"));
        Pinger pinger(reinterpret_cast<HWND>(demo.form.winId()));
        demo.form.btnCode->click();
        QTRY_VERIFY_WITH_TIMEOUT(demo.form.tmCode->isActive() || !demo.shown.shown.empty(), 20'000);
        const QByteArray refusal = demo.shown.shown.empty() ? QByteArray() : demo.shown.shown[0].text.toUtf8();
        QVERIFY2(demo.shown.shown.empty(), refusal.constData());
        QCOMPARE(demo.form.btnCode->text(), QStringLiteral("获取验证码(60s)"));
        QTRY_COMPARE_WITH_TIMEOUT(demo.form.btnCode->text(), QStringLiteral("获取验证码(59s)"), 3'000);
        QVERIFY(!demo.form.btnCode->isEnabled());

        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = CodeFor(QStringLiteral("13800000000"))).isEmpty(), 5'000);
        demo.form.edtCode->setText(code);
        demo.form.btnReg->click();
        QTRY_COMPARE_WITH_TIMEOUT(demo.shown.shown.size(), size_t(1), 20'000);
        pinger.Stop();
        QCOMPARE(demo.shown.shown[0].text, QStringLiteral("获取注册文件成功"));

        const std::filesystem::path file = std::filesystem::path(L"注册文件") / L"场所甲.dat";
        QVERIFY(!demo.transport.last.empty());
        QFile stored(QString::fromStdWString(file.wstring()));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll().toStdString(), demo.transport.last);
        QCOMPARE(demo.transport.posts.load(), 2);

        qInfo("%d pings during the requests, slowest answer %lld ms", pinger.pings.load(), pinger.slowest.load());
        QVERIFY(pinger.pings > 10);
        QCOMPARE(pinger.unanswered.load(), 0);
        QCOMPARE(pinger.hung.load(), 0);
    }

    // An issued file that neither the registration folder nor the recovery
    // folder can take stays in the window: saved elsewhere, byte for byte.
    void anAnswerKeptNowhereIsSavedFromTheWindow()
    {
        DemoWindow demo(app(), keyRuntime);
        QVERIFY(QTest::qWaitForWindowExposed(&demo.form));
        demo.form.edtName->setText(QStringLiteral("场所丙"));
        demo.form.edtMobile->setText(QStringLiteral("13700000000"));
        demo.form.btnCode->click();
        QVERIFY2(demo.shown.shown.empty(), "the code request failed");
        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = CodeFor(QStringLiteral("13700000000"))).isEmpty(), 5'000);
        demo.form.edtCode->setText(code);

        const std::filesystem::path work = std::filesystem::current_path();
        const std::wstring oldLocal = _wgetenv(L"LOCALAPPDATA") ? _wgetenv(L"LOCALAPPDATA") : L"";
        std::ofstream(work / L"local") << "a file where %LOCALAPPDATA% should be";
        ::_wputenv_s(L"LOCALAPPDATA", (work / L"local").c_str());
        // A folder at the name appears while the server answers: the replace fails.
        demo.transport.afterAnswer = [&] { std::filesystem::create_directories(work / L"注册文件" / L"场所丙.dat"); };
        const QString saved = QString::fromStdWString((work / L"saved.dat").wstring());
        QStringList choices;
        demo.shown.choose = [&](const QString&, const QStringList& offered) {
            choices = offered;
            return 1;  // 另存为…
        };
        demo.shown.saveFileName = [&] { return saved; };
        demo.form.btnReg->click();
        ::_wputenv_s(L"LOCALAPPDATA", oldLocal.c_str());

        QCOMPARE(choices, (QStringList{"重试", "另存为…", "放弃"}));
        QVERIFY(demo.shown.shown.size() >= 2);
        QVERIFY(demo.shown.shown[0].text.contains(QStringLiteral("注册文件还在本窗口中")));
        QVERIFY(!demo.transport.last.empty());
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toStdString(), demo.transport.last);
    }

    // A logout while the window holds an answer that nothing took: the
    // answer is kept first (here in the last-resort folder) and the logout
    // may go ahead; where nothing can take it, the answer is "not now" and
    // the window says why it did not close.
    void aLogoutWhileAnAnswerIsHeldKeepsItFirst()
    {
        for (const bool lastResortOpen : {true, false}) {
            DemoWindow demo(app(), keyRuntime);
            QVERIFY(QTest::qWaitForWindowExposed(&demo.form));
            const HWND window = reinterpret_cast<HWND>(demo.form.winId());
            const QString mobile = lastResortOpen ? QStringLiteral("13600000000") : QStringLiteral("13500000000");
            const std::wstring venue = lastResortOpen ? L"场所丁" : L"场所戊";
            demo.form.edtName->setText(QString::fromStdWString(venue));
            demo.form.edtMobile->setText(mobile);
            demo.form.btnCode->click();
            QString code;
            QTRY_VERIFY_WITH_TIMEOUT(!(code = CodeFor(mobile)).isEmpty(), 5'000);
            demo.form.edtCode->setText(code);

            const std::filesystem::path work = std::filesystem::current_path();
            const std::wstring oldLocal = _wgetenv(L"LOCALAPPDATA") ? _wgetenv(L"LOCALAPPDATA") : L"";
            std::ofstream(work / L"local") << "a file where %LOCALAPPDATA% should be";
            ::_wputenv_s(L"LOCALAPPDATA", (work / L"local").c_str());
            const std::filesystem::path last = work / (lastResortOpen ? L"last-open" : L"last-blocked");
            std::filesystem::create_directories(last);
            if (!lastResortOpen)
                std::ofstream(last / L"venue-register") << "a file in the way";
            SetStoreSeams({.lastResortBase = QString::fromStdWString(last.wstring()).toStdString()});
            demo.transport.afterAnswer = [&] { std::filesystem::create_directories(work / L"注册文件" / (venue + L".dat")); };
            std::atomic<LRESULT> answer{-1};
            int asked = 0;
            demo.shown.choose = [&](const QString&, const QStringList& offered) {
                if (++asked == 1) {
                    std::thread([&] {
                        DWORD_PTR result = 0;
                        LRESULT said = -2;
                        if (::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10'000, &result))
                            said = static_cast<LRESULT>(result);
                        ::SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &result);
                        answer = said;
                    }).detach();
                    for (int waited = 0; answer == -1 && waited < 15'000; waited += 10)
                        QTest::qWait(10);  // the window's loop answers the logout meanwhile
                    QTest::qWait(50);      // and shows the window's notice
                    return int(offered.indexOf("重试"));
                }
                return int(offered.indexOf(offered.contains("放弃注册文件") ? "放弃注册文件" : "放弃"));
            };
            demo.form.btnReg->click();
            ::_wputenv_s(L"LOCALAPPDATA", oldLocal.c_str());
            SetStoreSeams({});

            if (lastResortOpen) {
                QCOMPARE(answer.load(), LRESULT(1));  // kept: the logout may go ahead
                const std::filesystem::path folder = last / L"venue-register";
                QVERIFY(std::filesystem::exists(folder) && !std::filesystem::is_empty(folder));
                QFile file(QString::fromStdWString(std::filesystem::directory_iterator(folder)->path().wstring()));
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll().toStdString(), demo.transport.last);
                QVERIFY(demo.shown.shown.back().text.startsWith(QStringLiteral("程序被要求退出，注册文件已保存为")));
            } else {
                QCOMPARE(answer.load(), LRESULT(0));  // nowhere to keep it: not now
                QVERIFY(demo.shown.shown.size() >= 2);
                QVERIFY(demo.shown.shown[1].text.startsWith(QStringLiteral("程序被要求退出，但注册文件无处保存")));
            }
        }
    }

    // A logout asks every window first (WM_QUERYENDSESSION). During a
    // registration-file request the answer is "not now", so the file on its
    // way is kept; during a code request and idle, the logout goes ahead.
    void aLogoutWaitsForARequestInFlight()
    {
        DemoWindow demo(app(), keyRuntime);
        QVERIFY(QTest::qWaitForWindowExposed(&demo.form));
        const HWND window = reinterpret_cast<HWND>(demo.form.winId());

        // Asked from another thread, as Windows asks, once `when` holds; the
        // window's thread meanwhile runs its loop (a request's, or the test's).
        std::atomic<LRESULT> answer{-1};
        const auto askToEnd = [&](const std::function<bool()>& when) {
            answer = -1;
            return std::thread([&, when] {
                while (!when())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                DWORD_PTR result = 0;
                LRESULT said = -2;
                if (::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &result))
                    said = static_cast<LRESULT>(result);
                // The logout does not happen (this test stops it): the window is told so.
                ::SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &result);
                answer = said;
            });
        };

        demo.form.edtName->setText(QStringLiteral("场所乙"));
        demo.form.edtMobile->setText(QStringLiteral("13900000000"));
        // A code request has nothing to keep: the logout may go ahead.
        std::thread duringCode = askToEnd([&] { return demo.transport.posts > 0; });
        demo.form.btnCode->click();  // returns when the request has ended
        duringCode.join();
        QCOMPARE(answer.load(), LRESULT(1));
        QVERIFY2(demo.shown.shown.empty(), "the code request failed");
        QVERIFY(demo.form.tmCode->isActive());

        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = CodeFor(QStringLiteral("13900000000"))).isEmpty(), 5'000);
        demo.form.edtCode->setText(code);
        std::thread during = askToEnd([&] { return demo.transport.posts > 1; });
        demo.form.btnReg->click();
        during.join();
        QCOMPARE(answer.load(), LRESULT(0));  // a registration file was on its way: not now
        QCOMPARE(demo.shown.shown.size(), size_t(1));
        QCOMPARE(demo.shown.shown[0].text, QStringLiteral("获取注册文件成功"));

        std::thread idle = askToEnd([] { return true; });
        QTRY_VERIFY(answer != -1);
        idle.join();
        QCOMPARE(answer.load(), LRESULT(1));  // idle: the logout may go ahead
        QVERIFY(demo.form.isVisible());
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    WindowWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_windows_test.moc"
