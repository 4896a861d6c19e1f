#pragma once
// How the program ends while a request is in flight. An issued registration
// file exists only in the program's memory until it is stored: a logout, a
// closed terminal or a lost display must not throw it away.

// SIGTERM, SIGHUP, SIGINT and SIGQUIT: held while a request is in flight, until its
// answer is stored or kept and the log has it; then, and at once when idle,
// the program ends by that signal as it would have without this. A signal
// ignored when the program started stays ignored. SIGKILL cannot be held.
// SIGPIPE is ignored from here on: a dead pipe on stderr ends nothing.
// Call first thing in main, before any other thread starts, so that every
// thread inherits the blocked signals.
void HoldEndingSignals();

// exit() (Qt's answer to a display connection that broke, among others)
// waits for a request in flight, and then for the log. exit() runs what was
// registered last first: call this after the request's libraries have been
// loaded, so that the wait comes before their clean-up. Registered once.
void WaitForRequestsAtExit();

// The same wait, now: for an end that runs nothing registered (Qt's Wayland
// platform ends through _exit when the compositor goes away, right after
// saying so). No request starts afterwards.
void EndAfterRequestsNow() noexcept;
