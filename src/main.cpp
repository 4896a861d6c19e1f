// Start-up: the application object, the log writer, the window, then the message loop.

#include "mainFrm/Application.h"
#include "mainFrm/Program.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    return RunRegistrationWindow(application);
}
