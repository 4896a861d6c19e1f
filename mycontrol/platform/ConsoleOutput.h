#pragma once
// Where "--version" and "--help" print. A Windows window program has no
// console of its own: started from one, it writes to that one, unless its
// output was redirected. Unix programs always have their terminal's.
#include <string_view>

void UseParentConsoleForOutput() noexcept;

// UTF-8 text to standard output: a console shows its characters whatever
// its code page; a file or a pipe gets the bytes.
void PrintToOutput(std::string_view utf8) noexcept;
