#pragma once

#include <string>

// Registration files land under the working folder. A program installed for
// the user and started in its own folder (as Explorer and an older
// installer's last page start it) works in the user's Documents instead:
// nothing of the operator's belongs among the program's files, where nobody
// looks. A program run from a build or portable folder keeps its folder.
// Where Documents cannot be had then (an offline network share, an
// unplugged disk), the program stays where it is and stores nothing there:
// WorkingFolderRefusal() says why, and every store is refused with it before
// the server is asked.
void LeaveTheInstalledProgramsFolder() noexcept;

// Why registration files may not be stored under the working folder; empty
// when they may. It names the Documents folder the program wanted, as
// Windows has it (a redirected one too), and what the operator can do.
std::u16string WorkingFolderRefusal();

// The folder registration files would have gone under when they are
// refused, with a final separator as WorkingDirectory() gives it: the one to
// name as not created. Empty when nothing is refused, or Windows gave no path.
std::u16string WorkingFolderWanted();
