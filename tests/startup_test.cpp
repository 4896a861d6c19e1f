// The whole program from start to close, offscreen: the writer must end
// cleanly with the loop, leaving nothing running or leaking.

#include <QApplication>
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
        QTimer::singleShot(100, &app, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (qobject_cast<TForm1*>(window) && window->isVisible())
                    caption = window->windowTitle();
            QApplication::closeAllWindows();
        });
        QCOMPARE(RunRegistrationWindow(app), 0);
        QCOMPARE(caption, QStringLiteral("场所注册"));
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
