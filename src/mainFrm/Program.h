#pragma once

class TApplication;

// Everything after the application object: the log writer, the window and
// the message loop. Returns when the window has been closed and the writer
// has ended.
int RunRegistrationWindow(TApplication& application);
