#pragma once
// A shared library opened with dlopen, owned by one object.

#include <string>

class SharedLibrary {
public:
    SharedLibrary() noexcept = default;
    // Never throws: on failure the object is empty and Error() says why.
    explicit SharedLibrary(const std::string& path) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    ~SharedLibrary();

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    void* Symbol(const char* name) const noexcept;
    template <class F>
    F Function(const char* name) const noexcept
    {
        return reinterpret_cast<F>(Symbol(name));
    }
    // The loader's text for the last failure to open or resolve (dlerror).
    const std::string& Error() const noexcept { return error_; }

private:
    void* handle_ = nullptr;
    mutable std::string error_;
};
