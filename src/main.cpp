// Start-up: the application object, then the window, then the message loop.

#include <QGuiApplication>
#include <QScreen>

#include "exchange/CurlTransport.h"
#include "hasp_unit/KeyRuntimeLibrary.h"
#include "mainFrm/Application.h"
#include "mainFrm/mainFrm.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    CurlTransport transport;
    KeyRuntimeLibrary keyRuntime;  // without a runtime the key ID box starts empty

    TForm1 form(application, transport, keyRuntime);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return application.exec();
}
