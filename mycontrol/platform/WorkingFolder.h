#pragma once
// Registration files land under the working folder. A program installed for
// the user and started in its own folder (as Explorer and an older
// installer's last page start it) works in the user's Documents instead:
// nothing of the operator's belongs among the program's files, where nobody
// looks. A program run from a build or portable folder keeps its folder.
void LeaveTheInstalledProgramsFolder() noexcept;
