// Start-up: the application object, then the window, then the message loop.

#include <QGuiApplication>
#include <QScreen>

#include "exchange/CurlTransport.h"
#include "mainFrm/Application.h"
#include "mainFrm/mainFrm.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    CurlTransport transport;

    TForm1 form(application, transport);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return application.exec();
}
