#pragma once
// The log writer's file names and lines.

#include <ctime>
#include <string>

// "yyyy-mm-dd.txt"
std::string LogFileName(const std::tm& day);
// "yyyy-mm-dd hh:MM:ss" TAB text CR LF; `text` is already in the code page.
std::string LogLine(const std::tm& time, const std::string& text);
