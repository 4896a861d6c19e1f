#pragma once
// Keeps the named shared libraries loaded until the process is gone. A
// library unloaded at exit leaves LeakSanitizer frames without a module name,
// so a suppression that names the library no longer matches what it keeps
// for the process's life; pinned, the frames keep the name.

#include <dlfcn.h>
#include <link.h>

#include <initializer_list>
#include <string_view>

inline void KeepLibrariesMapped(std::initializer_list<std::string_view> names)
{
    struct Wanted {
        std::initializer_list<std::string_view> names;
    } wanted{names};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const std::string_view file = path.substr(path.rfind('/') + 1);
            for (const std::string_view name : static_cast<Wanted*>(data)->names) {
                if (file.find(name) != std::string_view::npos) {
                    // Never closed: the extra reference and NODELETE outlive every dlclose.
                    dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
                    break;
                }
            }
            return 0;
        },
        &wanted);
}
