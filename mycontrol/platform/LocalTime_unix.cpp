/*
 * localtime_r fills a local struct, not the static one localtime shares.
 */
#include "platform/LocalTime.h"

std::tm LocalTime(std::time_t moment) noexcept
{
    std::tm local{};
    ::localtime_r(&moment, &local);
    return local;
}
