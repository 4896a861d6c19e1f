// Start-up: the application object, the log writer, the window, then the message loop.
// "--version" and "--help" answer on the terminal without opening a window.

#include <cstring>
#include <string>

#include "exchange/Exchange.h"
#include "mainFrm/Application.h"
#include "mainFrm/Program.h"
#include "platform/ConsoleOutput.h"
#include "platform/LibrarySearch.h"
#include "platform/OrderlyEnd.h"
#include "platform/RunningMark.h"
#include "platform/WorkingFolder.h"

int main(int argc, char** argv)
{
    RestrictLibrarySearch();
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "--help") == 0))
        UseParentConsoleForOutput();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        PrintToOutput(std::string("venue-register ") + VENUE_VERSION + "\nregistration server: " + ServiceEndpoint() + "\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintToOutput("usage: venue-register [--version | --help]\n"
                      "Opens the venue registration window (场所注册); see venue-register(1).\n");
        return 0;
    }
    // First, so that an installer started now finds the program running.
    MarkProgramRunning();
    LeaveTheInstalledProgramsFolder();
    // Before any thread starts: every thread holds them from here on.
    HoldEndingSignals();
    TApplication application(argc, argv);
    return RunRegistrationWindow(application);
}
