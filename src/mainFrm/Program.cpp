#include "mainFrm/Program.h"

#include <QGuiApplication>
#include <QScreen>

#include "exchange/CurlTransport.h"
#include "hasp_unit/KeyRuntimeLibrary.h"
#include "mainFrm/Application.h"
#include "mainFrm/LogWindow.h"
#include "mainFrm/mainFrm.h"
#include "uSafeObj/LogThread.h"

int RunRegistrationWindow(TApplication& application)
{
    // Runs until the message loop ends; stopped and joined on the way out,
    // before the application object (and its termination flag) goes away.
    TLogThread logWriter(application.Terminated());
    CurlTransport transport;
    KeyRuntimeLibrary keyRuntime;  // without a runtime the key ID box starts empty

    TForm1 form(application, transport, keyRuntime);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    const int result = application.exec();
    StopLogWriter(logWriter);
    return result;
}
