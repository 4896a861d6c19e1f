#pragma once
// The program's own folder for state that must outlive a run:
// $XDG_STATE_HOME/venue-register, by default ~/.local/state/venue-register.
// Owner-only (0700), and only ever used when it belongs to this user.

#include <string>

#include "posix/FileDescriptor.h"

struct StateFolder {
    FileDescriptor directory;  // -1 when it cannot be had; `error` says why
    std::string path;          // without a trailing separator
    int error = 0;
};

// Creates what is missing on the way; never throws.
StateFolder OpenStateFolder() noexcept;
