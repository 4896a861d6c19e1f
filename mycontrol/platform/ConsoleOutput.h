#pragma once
// Where "--version" and "--help" print. A Windows window program has no
// console of its own: started from one, it writes to that one, unless its
// output was redirected. Unix programs always have their terminal's.
void UseParentConsoleForOutput() noexcept;
