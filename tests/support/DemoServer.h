#pragma once
// Runs the demo registration server on a free loopback port for one test.

#include <cstdio>
#include <string>
#include <vector>
#include <sys/types.h>

#include "support/RedirectTransport.h"

class DemoServer {
public:
    // `options` go to the server before its port, e.g. {"--cert", c, "--key", k}.
    explicit DemoServer(const std::vector<std::string>& options = {});
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    int Port() const { return port_; }
    std::string Url() const;
    // Waits for the next line the server prints, e.g. "code 123456 for mobile ...".
    std::string NextLine();
    // The verification code it printed for the last code request.
    std::string NextCode();

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int port_ = 0;
};
