#pragma once
// System libraries that the program opens only when it first needs them, so
// that start-up does not pay for the HTTP stack and the cryptography library.

#include <string>

#include "platform/SharedLibrary.h"

// Opens `soname` or throws the error the operator sees, naming the library
// and the loader's reason; a later call tries again.
SharedLibrary OpenSystemLibrary(const std::string& soname);

// The function `name` of `library`, or the same kind of error.
void* RequireSymbol(const SharedLibrary& library, const std::string& soname, const char* name);

template <class F>
F RequireFunction(const SharedLibrary& library, const std::string& soname, const char* name)
{
    return reinterpret_cast<F>(RequireSymbol(library, soname, name));
}
