/*
 * Builds the day's file name and each stamped log line from a broken-down time, sharing one date
 * form.
 */
#include "uSafeObj/LogFormat.h"

#include <cstdio>

namespace {

std::string Date(const std::tm& t)
{
    char buffer[32];
    // tm_year 124, tm_mon 0 and tm_mday 5 give 2024-01-05.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buffer;
}

}  // namespace

std::string LogFileName(const std::tm& day)
{
    return Date(day) + ".txt";
}

std::string LogLine(const std::tm& time, const std::string& text)
{
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d:%02d\t", time.tm_hour, time.tm_min, time.tm_sec);
    return Date(time) + clock + text + "\r\n";
}
