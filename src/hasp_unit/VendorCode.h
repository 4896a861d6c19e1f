#pragma once

// The key vendor's access code for this system's keys, supplied at build time;
// empty in a build without it. Never to be logged or shown.
const char* VendorCode() noexcept;
