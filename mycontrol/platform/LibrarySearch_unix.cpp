/*
 * Empty, so that callers need no platform check of their own.
 */
#include "platform/LibrarySearch.h"

void RestrictLibrarySearch() noexcept {}
