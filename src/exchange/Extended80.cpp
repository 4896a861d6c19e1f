#include "exchange/Extended80.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>

#include "platform/CDecimal.h"

namespace answer {
namespace {

constexpr int kMinExponent = -16382;  // of the smallest normal 80-bit value, 2^-16382
constexpr int kMaxExponent = 16383;   // of the largest, just below 2^16384

// The place value of the last significand bit of an 80-bit value near `v`.
int QuantumExponent(long double v)
{
    const int e = v == 0 ? kMinExponent : std::max(ilogbl(v), kMinExponent);
    return e - 63;
}

long double ConvertIn(const char* text, int mode)
{
    const int saved = std::fegetround();
    std::fesetround(mode);
    const long double value = DecimalInCLocale(text);
    std::fesetround(saved);
    return value;
}

// A wider long double: the decimal converted toward zero tells the exact
// value's place between two wide values, so one rounding to 64 bits (nearest,
// ties to even) is exact, with no double rounding.
[[maybe_unused]] bool WideToExtended(const char* text, long double& value)
{
    const long double truncated = ConvertIn(text, FE_TOWARDZERO);
    const bool negative = std::signbit(truncated);
    const long double away = ConvertIn(text, negative ? FE_DOWNWARD : FE_UPWARD);
    const bool exact = truncated == away;
    const long double magnitude = std::fabs(truncated);
    if (std::isinf(magnitude))
        return false;
    const int quantum = QuantumExponent(magnitude);
    const long double scaled = ldexpl(magnitude, -quantum);  // exact: only the exponent moves
    long double whole = floorl(scaled);
    const long double fraction = scaled - whole;
    if (exact ? (fraction > 0.5L || (fraction == 0.5L && fmodl(whole, 2) != 0)) : fraction >= 0.5L)
        whole += 1;
    const long double rounded = ldexpl(whole, quantum);
    if (rounded != 0 && ilogbl(rounded) > kMaxExponent)
        return false;
    value = negative ? -rounded : rounded;
    return true;
}

}  // namespace

bool DecimalToExtended(const char* text, long double& value) noexcept
{
    if constexpr (kNativeExtended) {
        value = DecimalInCLocale(text);
        return !std::isinf(value);
    } else {
        return WideToExtended(text, value);
    }
}

}  // namespace answer
