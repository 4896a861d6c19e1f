#pragma once
// The program's own folder for state that must outlive a run.
// Unix: $XDG_STATE_HOME/venue-register, by default
// ~/.local/state/venue-register. Owner-only (0700), and only ever used when it
// belongs to this user. It may be this user's (or root's) link to a folder of
// this user's that no other user can write, as dotfile managers make.
// Windows: %LOCALAPPDATA%\venue-register, held open while it is used.

#include <string>

#include "platform/FileDescriptor.h"

struct StateFolder {
    FileDescriptor directory;  // -1 when it cannot be had; `error` and `about` say why
    std::string path;          // without a trailing separator
    int error = 0;             // the platform's code (errno, GetLastError())
    std::string about;         // what the error is about: the folder, or the link to it
    std::string refusal;       // why it was refused, in words, where the error code would mislead


    // "<about>: <the system's text for the error>", for the operator and the log.
    std::string Reason() const;
};

// Creates what is missing on the way; never throws.
StateFolder OpenStateFolder() noexcept;

// The last place for an answer that neither its own folder nor the state
// folder could take, on another file system where the system has one, and
// one that outlives a logout and a reboot. Unix: /var/tmp/venue-register-<uid>,
// owner-only, refused when it is anybody else's or a link (/var/tmp is
// everybody's). Windows: "venue-register" in the user's Documents.
// `base` stands for the system's parent folder (tests); empty: the system's.
StateFolder OpenLastResortFolder(const std::string& base = {}) noexcept;
