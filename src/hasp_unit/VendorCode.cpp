#include "hasp_unit/VendorCode.h"

#include <cstring>

#include "hasp_unit/MaskedVendorCode.h"
#include "platform/WipeMemory.h"

VendorCodeBuffer::VendorCodeBuffer() noexcept
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    // Opaque to the optimiser, so that it cannot fold the unmasking into a
    // plain copy of the code in the binary.
    const unsigned char* masked = kMaskedVendorCode;
    const unsigned char* mask = kVendorCodeMask;
    asm volatile("" : "+r"(masked), "+r"(mask));
    static_assert(kVendorCodeLength <= kMaxLength);
    for (std::size_t i = 0; i < kVendorCodeLength; ++i)
        text_[i] = kAlphabet[(masked[i] ^ mask[i]) % (sizeof kAlphabet - 1)];
    text_[kVendorCodeLength] = '\0';
}

VendorCodeBuffer::~VendorCodeBuffer()
{
    WipeMemory(text_, sizeof text_);
}
