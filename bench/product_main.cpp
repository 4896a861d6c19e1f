// The program exactly as src/main.cpp starts it, with the start-up probe; or,
// with --requests N URL, N registration exchanges in one process, each timed,
// so that the first (which opens libcurl and libcrypto) can be set against the rest.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ShownProbe.h"
#include "exchange/CurlTransport.h"
#include "exchange/Exchange.h"
#include "mainFrm/Application.h"
#include "mainFrm/Program.h"
#include "support/RedirectTransport.h"

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--requests") == 0) {
        CurlTransport curl;
        RedirectTransport transport(curl, argv[3]);
        for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
            const auto start = std::chrono::steady_clock::now();
            Exchange({u"A1", u"V", u"1", u""}, transport);  // a refusal: the mobile is not 11 digits
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            std::printf("request %.3f\n", took.count());
        }
        return 0;
    }
    TApplication application(argc, argv);
    ShownProbe probe(argc, argv);
    return RunRegistrationWindow(application);
}
