#pragma once

#include <string>
#include <string_view>

// Standard Base64 with "=" padding, on one line with no line break at all.
std::string Base64Encode(std::string_view bytes);
