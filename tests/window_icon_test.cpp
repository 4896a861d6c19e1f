// The window's icon as the desktop reads it, on a real X server (run under
// Xvfb with the xcb platform): _NET_WM_ICON, which title bars, taskbars and
// Alt+Tab show. Run with an icon theme that holds the program's icon as an SVG
// only, as the installed package does, where Qt without qt6-svg draws nothing.

#include <QtTest>
#include <xcb/xcb.h>

#include <set>
#include <utility>
#include <vector>

#include "mainFrm/Application.h"
#include "mainFrm/mainFrm.h"
#include "support/FakeKeyRuntime.h"
#include "support/FakeTransport.h"
#include "support/RecordingBoxes.h"
#include "support/XConnection.h"

class WindowIconTest : public QObject {
    Q_OBJECT

private slots:
    void theDesktopGetsTheIconAtEverySize()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a real X server (run under Xvfb)");
        TApplication& app = *TApplication::Instance();
        app.SetMessageBoxes(std::make_unique<RecordingBoxes>());
        FakeTransport transport;
        FakeKeyRuntime key;
        TForm1 form(app, transport, key);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        XConnection x;
        const xcb_atom_t property = x.Atom("_NET_WM_ICON");
        std::vector<uint32_t> data;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto* reply = xcb_get_property_reply(
                    x.get(), xcb_get_property(x.get(), 0, form.winId(), property, XCB_ATOM_CARDINAL, 0, 1 << 24),
                    nullptr);
                if (reply) {
                    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
                    data.assign(values, values + xcb_get_property_value_length(reply) / 4);
                    free(reply);
                }
                return !data.empty();
            }(),
            30000);

        // Width, height, then that many ARGB pixels, for each size.
        std::set<std::pair<uint32_t, uint32_t>> sizes;
        bool drawn = false;
        for (size_t at = 0; at + 2 <= data.size();) {
            const uint32_t width = data[at], height = data[at + 1];
            QVERIFY(at + 2 + size_t(width) * height <= data.size());
            sizes.emplace(width, height);
            for (size_t i = 0; i < size_t(width) * height; ++i)
                drawn = drawn || (data[at + 2 + i] >> 24) != 0;
            at += 2 + size_t(width) * height;
        }
        const std::set<std::pair<uint32_t, uint32_t>> hicolor = {
            {16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
        QVERIFY(sizes == hicolor);
        QVERIFY2(drawn, "every pixel of the icon is transparent");
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    WindowIconTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_icon_test.moc"
