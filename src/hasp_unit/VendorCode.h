#pragma once
// The key vendor's access code for this system's keys, supplied at build time;
// empty in a build without it. Never to be logged or shown.
//
// The binary holds it masked only, so that it does not show up whole in a
// copy of the program (strings, a crash dump of the file); it is unmasked
// into this buffer for the one call that needs it and wiped afterwards.

#include <cstddef>

class VendorCodeBuffer {
public:
    VendorCodeBuffer() noexcept;
    ~VendorCodeBuffer();
    VendorCodeBuffer(const VendorCodeBuffer&) = delete;
    VendorCodeBuffer& operator=(const VendorCodeBuffer&) = delete;

    const char* c_str() const noexcept { return text_; }

    static constexpr std::size_t kMaxLength = 984;

private:
    char text_[kMaxLength + 1];
};
