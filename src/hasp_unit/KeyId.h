#pragma once

#include <string>

#include "hasp_unit/KeyRuntime.h"

// The ID of the first attached key, or empty when none can be read (no
// runtime, no key, an answer that is not XML or is over 1 MiB, a key without an ID).
// Throws only when the XML component itself fails.
std::u16string ReadKeyId(IKeyRuntime& runtime);
