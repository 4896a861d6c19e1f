// The log writer's window copy, delivered on the window's thread.

#include <QThread>
#include <QtTest>
#include <atomic>

#include "mainFrm/Application.h"
#include "mainFrm/LogWindow.h"
#include "support/TempWorkDir.h"

class LogWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The time stamp comes from the real clock, as no clock is set in the options, so only the end
    // of the line is compared.
    void copyArrivesOnTheWindowThreadWhileTheWriterWaits()
    {
        TempWorkDir dir;
        std::atomic<bool> terminated{false};
        TLogThread::Options options;
        options.folder = dir.Path().string() + "/";
        TLogThread writer(terminated, options);

        QThread* windowThread = QThread::currentThread();
        std::vector<std::tuple<unsigned, std::string, long>> got;
        bool onWindowThread = false;
        // Runs for each copy and records the thread it is on. The list has no lock, which is right
        // only while delivery stays on the window's thread.
        TLogWindow window([&](unsigned message, const char* line, long param) {
            onWindowThread = QThread::currentThread() == windowThread;
            got.emplace_back(message, line, param);
        });
        SetLogWindow(&window);
        writer.fQueue->Push(u"复制");
        // This wait keeps the event loop turning, which lets the writer's call be delivered here;
        // a plain sleep would hold it back.
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), size_t(1), 20000);
        QVERIFY(onWindowThread);
        QCOMPARE(std::get<0>(got[0]), 2023u);
        QCOMPARE(std::get<2>(got[0]), 0L);
        QVERIFY(std::get<1>(got[0]).ends_with("\t\xB8\xB4\xD6\xC6\r\n"));  // 复制 in CP936

        // A copy under way while the program shuts down must not hang it.
        writer.fQueue->Push(u"last");
        // Called on the very thread that the writer may be waiting for, so two sides waiting for
        // each other would hang the test here. The window is detached only afterwards, and before
        // it is destroyed.
        StopLogWriter(writer);
        SetLogWindow(nullptr);
        QVERIFY(writer.Finished());
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    LogWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "log_window_test.moc"
