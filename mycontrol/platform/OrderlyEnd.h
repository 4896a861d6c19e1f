#pragma once
// How the program ends while a request is in flight. An issued registration
// file exists only in the program's memory until it is stored: a logout, a
// closed terminal or a lost display must not throw it away.

// SIGTERM, SIGHUP, SIGINT and SIGQUIT: caught, and held while a request is in
// flight, until its answer is stored or kept and the log has it; then, and at
// once when idle, the program ends by that signal as it would have without
// this. While the window holds an answer that no file took, a first signal
// tries once more to keep it and is called off when nothing can; a second
// ends the program all the same. A signal ignored when the program started
// stays ignored. SIGKILL cannot be held. A dead pipe on stderr ends nothing
// (SIGPIPE is caught and dropped). Nothing is blocked or ignored: a program
// started from here begins with every signal as the system sets it.
// Call first thing in main.
void HoldEndingSignals();

// exit() (Qt's answer to a display connection that broke, among others)
// waits for a request in flight, and then for the log. exit() runs what was
// registered last first: call this after the request's libraries have been
// loaded, so that the wait comes before their clean-up. Registered once.
void WaitForRequestsAtExit();

// The same wait, now, then the ending steps (what the window holds is kept):
// for an end that runs nothing registered (Qt's Wayland platform ends through
// _exit when the compositor goes away, right after saying so). No request
// starts afterwards. With `final` false (an ending that may be called off: a
// first signal, a logout that asks), false when something held could not be
// kept: the program then stays up.
bool EndAfterRequestsNow(bool final = true) noexcept;

// An ending called off because something held could not be kept (a signal
// while the window held an answer) goes ahead now that nothing is held. Does
// nothing where none was called off, or where the desktop asks again itself
// (Windows).
void EndNowIfCalledOffEarlier() noexcept;
