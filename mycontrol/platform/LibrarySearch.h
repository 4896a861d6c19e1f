#pragma once
// Where the loader looks for a library opened by name alone. On Windows it
// would look in the current folder too (the operator's Documents, which any
// downloaded file reaches): from the start, only System32. Unix's loader
// never looks in the current folder.
void RestrictLibrarySearch() noexcept;
