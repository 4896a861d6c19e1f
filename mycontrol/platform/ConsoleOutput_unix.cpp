#include "platform/ConsoleOutput.h"

void UseParentConsoleForOutput() noexcept {}
