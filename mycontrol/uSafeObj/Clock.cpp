/*
 * Reads the system time and gives it as local time.
 */
#include "uSafeObj/Clock.h"

#include "platform/LocalTime.h"

std::tm SystemClock::Now()
{
    return LocalTime(std::time(nullptr));
}
