#pragma once
// The hardware-key vendor's runtime, as this program uses it.

// The two run-time functions, as the vendor's library exports them.
extern "C" {
using hasp_status_t = int;  // 0 is success
using hasp_get_info_t = hasp_status_t (*)(const char* scope, const char* format, const char* vendor_code,
                                         char** info);
using hasp_free_t = void (*)(char* info);
}

class IKeyRuntime {
public:
    virtual ~IKeyRuntime() = default;
    // On success `info` points at the key information, owned by the runtime.
    virtual hasp_status_t GetInfo(const char* scope, const char* format, const char* vendorCode, char** info) = 0;
    // Hands the information back; also called with null.
    virtual void Free(char* info) = 0;
};
