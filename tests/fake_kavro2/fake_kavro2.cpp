// A stand-in for the key vendor's runtime, for tests and the demo run.
// Status and answer come from the environment:
//   FAKE_HASP_STATUS       the status to return (default 0)
//   FAKE_HASP_ANSWER_FILE  a file whose bytes are the key information
//                          (default: one demo key)
// It records what it was given so a test can check the calls.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char kDemoAnswer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<haspscope>\n  <hasp id=\"1096271622\" />\n</haspscope>\n";

int freeCalls = 0;
char* lastFreed = reinterpret_cast<char*>(1);
char* lastGiven = nullptr;
std::string lastScope, lastFormat, lastVendorCode;

std::string Answer()
{
    const char* path = std::getenv("FAKE_HASP_ANSWER_FILE");
    if (!path)
        return kDemoAnswer;
    std::string bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

EXPORT int hasp_get_info(const char* scope, const char* format, const char* vendor_code, char** info)
{
    lastScope = scope ? scope : "";
    lastFormat = format ? format : "";
    lastVendorCode = vendor_code ? vendor_code : "";
    lastGiven = nullptr;
    const char* status = std::getenv("FAKE_HASP_STATUS");
    if (status && std::atoi(status) != 0)
        return std::atoi(status);
    const std::string answer = Answer();
    lastGiven = static_cast<char*>(std::malloc(answer.size() + 1));
    std::memcpy(lastGiven, answer.c_str(), answer.size() + 1);
    *info = lastGiven;
    return 0;
}

#ifndef FAKE_HASP_NO_FREE
EXPORT void hasp_free(char* info)
{
    ++freeCalls;
    lastFreed = info;
    std::free(info);
}
#endif

EXPORT int fake_hasp_free_calls() { return freeCalls; }
EXPORT const void* fake_hasp_last_freed() { return lastFreed; }
EXPORT const void* fake_hasp_last_given() { return lastGiven; }
EXPORT const char* fake_hasp_last_scope() { return lastScope.c_str(); }
EXPORT const char* fake_hasp_last_format() { return lastFormat.c_str(); }
EXPORT const char* fake_hasp_last_vendor_code() { return lastVendorCode.c_str(); }
EXPORT void fake_hasp_reset()
{
    freeCalls = 0;
    lastFreed = reinterpret_cast<char*>(1);
}
