/*
 * Decodes with one ICU converter, opened on first use and kept for the run, that stops at unmapped
 * bytes instead of substituting, so a missing character is reported as false.
 */
#include "support/Reference936.h"

#include <unicode/ucnv.h>

#include <memory>

bool ReferenceDecode936(const std::string& bytes, char16_t& character)
{
    static const std::unique_ptr<UConverter, decltype(&ucnv_close)> icu = [] {
        UErrorCode error = U_ZERO_ERROR;
        UConverter* converter = ucnv_open("windows-936", &error);
        if (converter)
            ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
        return std::unique_ptr<UConverter, decltype(&ucnv_close)>(converter, &ucnv_close);
    }();
    if (!icu)
        return false;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_reset(icu.get());
    UChar out[4] = {};
    const int n = ucnv_toUChars(icu.get(), out, 4, bytes.data(), static_cast<int32_t>(bytes.size()), &error);
    character = out[0];
    // Two single-byte characters such as "ab" convert without error but give n == 2, so they count
    // as no character.
    return U_SUCCESS(error) && n == 1;
}
