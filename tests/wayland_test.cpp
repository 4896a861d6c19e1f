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
#include <csignal>

#include "exchange/CurlTransport.h"
#include "mainFrm/Application.h"
#include "mainFrm/mainFrm.h"
#include "support/DemoServer.h"
#include "support/FakeKeyRuntime.h"
#include "support/KeepLibrariesMapped.h"
#include "support/RedirectTransport.h"
#include "support/WatchedTransport.h"
#ifdef VENUE_WITH_XTEST
#include "support/XConnection.h"
#endif

#include <cstdio>
#include <ctime>

namespace {

// The time as WAYLAND_DEBUG stamps its lines: microseconds of the real-time
// clock, in 32 bits, printed as milliseconds.
void Mark(const char* what)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto stamp = static_cast<unsigned>(now.tv_sec * 1000000LL + now.tv_nsec / 1000);
    std::fprintf(stderr, "venue-wait %s [%7u.%03u]\n", what, stamp / 1000, stamp % 1000);
    std::fflush(stderr);
}

}  // namespace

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

    // The compositor pings when the pointer enters the window; wayland_test.sh
    // runs this under weston's X11 backend in Xvfb, where the pointer can be
    // moved, and checks in weston's protocol log that every ping sent during
    // the wait was answered before it ended.
    void pingsAreAnsweredWhileTheServerThinks()
    {
#ifndef VENUE_WITH_XTEST
        QSKIP("built without XTEST");
#else
        if (!qEnvironmentVariableIsSet("VENUE_SWEEP_POINTER"))
            QSKIP("needs weston's X11 backend in Xvfb (wayland_test.sh --pointer)");
        auto& app = *TApplication::Instance();
        app.SetMessageBoxes(std::make_unique<QtMessageBoxes>());
        DemoServer server({"--delay", "3"});
        CurlTransport curl;
        RedirectTransport redirect(curl, server.Url());
        XConnection x;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data;
        WatchedTransport transport(redirect, [&] {
            Mark("begin");
            x.Sweep(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels), 6, std::chrono::milliseconds(4));
        });
        FakeKeyRuntime keyRuntime;
        keyRuntime.answer = R"(<haspscope><hasp id="123"/></haspscope>)";
        TForm1 form(app, transport, keyRuntime);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.edtName->setText(QStringLiteral("场所"));
        form.edtMobile->setText(QStringLiteral("13800000000"));
        form.btnCode->click();
        Mark("end");  // the handler reads on only once the request has ended
        QVERIFY(form.tmCode->isActive());
#endif
    }

    // The compositor gone while the server holds a registration file: Qt
    // ends the process at once (_exit), and the file must be stored first.
    // wayland_test.sh --compositor-gone runs this in a folder of its own and
    // checks the file; this process never returns from the click.
    void theCompositorGoneDuringARequestKeepsTheFile()
    {
        const QByteArray compositor = qgetenv("VENUE_COMPOSITOR_PID");
        if (compositor.isEmpty())
            QSKIP("needs wayland_test.sh --compositor-gone");
        TApplication::WatchTheDisplayConnection();  // QtTest put its own message handler in place
        auto& app = *TApplication::Instance();
        app.SetMessageBoxes(std::make_unique<QtMessageBoxes>());
        DemoServer server({"--delay", "2"});
        CurlTransport curl;
        RedirectTransport redirect(curl, server.Url());
        std::atomic<bool> armed{false};
        WatchedTransport transport(redirect, [&] {
            if (armed)
                ::kill(compositor.toInt(), SIGKILL);
        });
        FakeKeyRuntime keyRuntime;
        keyRuntime.answer = R"(<haspscope><hasp id="123"/></haspscope>)";
        TForm1 form(app, transport, keyRuntime);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.edtName->setText(QStringLiteral("场所"));
        form.edtMobile->setText(QStringLiteral("13800000000"));
        form.btnCode->click();
        QVERIFY(form.tmCode->isActive());
        form.edtCode->setText(QString::fromStdString(server.NextCode()));
        armed = true;
        form.btnReg->click();
        QFAIL("the process outlived its compositor");
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    WaylandTest test;
    const int failed = QTest::qExec(&test, argc, argv);
    // Qt's Wayland client sets up EGL, which loads Mesa's driver
    // (swrast_dri.so under weston) and unloads it as the application goes.
    // The driver keeps a block for the process's life through its own
    // globals; once unmapped, LeakSanitizer finds the block unreferenced and
    // its frame nameless. Kept mapped, the block stays the driver's.
    KeepLibrariesMapped({"_dri.so"});
    return failed;
}

#include "wayland_test.moc"
