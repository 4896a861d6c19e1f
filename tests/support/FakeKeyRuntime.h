/*
 * Hands window tests a scripted key answer: GetInfo() throws, returns the set status or copies the
 * answer out, and Free() counts the releases.
 */
#pragma once
// An in-process key runtime for window tests.

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "hasp_unit/KeyRuntime.h"

class FakeKeyRuntime : public IKeyRuntime {
public:
    hasp_status_t status = 0;
    std::string answer = R"(<haspscope><hasp id="777"/></haspscope>)";
    bool failXml = false;  // hand out something that makes the XML step throw
    int freeCalls = 0;

    hasp_status_t GetInfo(const char*, const char*, const char*, char** info) override
    {
        // Checked first, so it wins over a nonzero status.
        if (failXml)
            throw std::runtime_error("XML component unavailable");
        if (status != 0)
            return status;
        *info = static_cast<char*>(std::malloc(answer.size() + 1));
        // The extra byte carries the terminating zero; the caller gives the buffer back through
        // Free().
        std::memcpy(*info, answer.c_str(), answer.size() + 1);
        return 0;
    }
    void Free(char* info) override
    {
        ++freeCalls;
        std::free(info);
    }
};
