// The whole program from start to close, offscreen: the writer must end
// cleanly with the loop, leaving nothing running or leaking.

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include "mainFrm/Application.h"
#include "mainFrm/Program.h"
#include "mainFrm/mainFrm.h"

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void startsShowsTheWindowAndExitsCleanly()
    {
        TApplication& app = *TApplication::Instance();
        QString caption;
        QString maps;
        QTimer::singleShot(100, &app, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (qobject_cast<TForm1*>(window) && window->isVisible())
                    caption = window->windowTitle();
            QFile file("/proc/self/maps");
            if (file.open(QIODevice::ReadOnly))
                maps = QString::fromUtf8(file.readAll());
            QApplication::closeAllWindows();
        });
        QCOMPARE(RunRegistrationWindow(app), 0);
        QCOMPARE(caption, QStringLiteral("场所注册"));
        // The HTTP stack and the cryptography library wait for the first request.
        QVERIFY(!maps.isEmpty());
        QVERIFY2(!maps.contains("libcurl"), "libcurl is loaded before any request");
        QVERIFY2(!maps.contains("libcrypto"), "libcrypto is loaded before any request");
        QVERIFY(app.Terminated().load());
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
