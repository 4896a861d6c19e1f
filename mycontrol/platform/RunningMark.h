#pragma once
// While the program runs, it says so where its installer looks. On Windows
// that is a named mutex of the user's session (the usual practice for
// installers): the setup and the uninstaller refuse while it exists, and a
// file of the program merely held open by another tool is not taken for the
// program running. Unix's package manager replaces a running program's file
// without harm: nothing to mark there.
void MarkProgramRunning() noexcept;
