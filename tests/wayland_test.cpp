// The window on Qt's own Wayland platform (not XWayland), under a real
// compositor started by wayland_test.sh, against the demo server.

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "exchange/CurlTransport.h"
#include "mainFrm/Application.h"
#include "mainFrm/mainFrm.h"
#include "support/DemoServer.h"
#include "support/FakeKeyRuntime.h"
#include "support/RedirectTransport.h"

class WaylandTest : public QObject {
    Q_OBJECT

private slots:
    void windowAndMessageBoxOnWayland()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        auto& app = *TApplication::Instance();
        app.SetMessageBoxes(std::make_unique<QtMessageBoxes>());
        DemoServer server;
        CurlTransport curl;
        RedirectTransport transport(curl, server.Url());
        FakeKeyRuntime keyRuntime;
        keyRuntime.answer = R"(<haspscope><hasp id="123"/></haspscope>)";

        TForm1 form(app, transport, keyRuntime);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowHandle()->title(), QStringLiteral("场所注册"));

        QString shown;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            box->button(QMessageBox::Ok)->click();
        });
        closer.start(20);
        form.edtName->setText(QStringLiteral("场所"));
        form.edtMobile->setText(QStringLiteral("123"));  // refused by the server
        form.btnCode->click();
        QCOMPARE(shown, QStringLiteral("手机号码格式不正确"));

        form.close();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        QCOMPARE(app.exec(), 0);
        QVERIFY(app.Terminated().load());
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    WaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "wayland_test.moc"
