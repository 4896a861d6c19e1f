/*
 * Does the same job through the Windows loader: LoadLibraryExW opens, GetProcAddress resolves and
 * FreeLibrary closes. Failures become a numeric text, such as "Windows error 126", kept in error_.
 * A moved-from object holds a null handle, so its destructor frees nothing.
 */
#include "platform/SharedLibrary.h"

#include <utility>

#include "platform/WindowsHandle_win.h"

namespace {

std::string LoaderError(DWORD error)
{
    return "Windows error " + std::to_string(error);
}

}  // namespace

// `path` is a full path (UTF-8), loaded from there alone: never the current
// folder, PATH or the other places LoadLibrary would search.
SharedLibrary::SharedLibrary(const std::string& path) noexcept
{
    try {
        // The library's own dependencies are looked for only in its folder and in System32; the
        // first of these flags needs a full path.
        handle_ = ::LoadLibraryExW(Wide(path).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!handle_)
            error_ = LoaderError(::GetLastError());
    } catch (...) {
        handle_ = nullptr;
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
            ::FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::Symbol(const char* name) const noexcept
{
    if (!handle_)
        return nullptr;
    FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (!symbol) {
        try {
            // GetLastError() is read as the argument, before building the text can change it.
            error_ = LoaderError(::GetLastError());
        } catch (...) {
        }
    }
    return reinterpret_cast<void*>(symbol);
}
