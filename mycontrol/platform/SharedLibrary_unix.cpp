/*
 * Opens a shared library with dlopen and owns the handle until dlclose. A failure to open or
 * resolve leaves its dlerror text in error_, and a move hands over both handle and text, leaving
 * the source empty.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <utility>

namespace {

std::string LoaderError()
{
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& path) noexcept
{
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        try {
            error_ = LoaderError();
        } catch (...) {
        }
    }
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        if (handle_)
            ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        ::dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const noexcept
{
    // An empty object keeps the text from its failed opening.
    if (!handle_)
        return nullptr;
    ::dlerror();
    // The dlerror() call above clears any older failure, so the text read below belongs to this
    // lookup.
    void* symbol = ::dlsym(handle_, name);
    if (!symbol) {
        try {
            error_ = LoaderError();
        } catch (...) {
        }
    }
    return symbol;
}
