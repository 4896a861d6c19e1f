// Window start-up: TForm1 constructed and shown offscreen, beside a bare
// QWidget of the same size. With --peak=form or --peak=bare it instead shows
// one of them once and prints the process's peak memory, for comparing.

#include <benchmark/benchmark.h>

#include <QWidget>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "exchange/Transport.h"
#include "hasp_unit/KeyRuntimeLibrary.h"
#include "mainFrm/Application.h"
#include "mainFrm/mainFrm.h"

namespace {

// Stands in for the network: every post comes back at once with no answer, so no connection time
// enters the figures.
class NoTransport : public ITransport {
public:
    std::optional<std::string> Post(const std::string&, const std::string&) override { return std::nullopt; }
};

// Builds, shows and destroys everything on each call, so teardown is timed too. The application
// object must already exist, as Instance() is dereferenced.
void ShowForm()
{
    NoTransport transport;
    KeyRuntimeLibrary noRuntime(std::vector<std::string>{});
    TForm1 form(*TApplication::Instance(), transport, noRuntime);
    form.show();
    // Handles the events show() has queued; without it that work would fall outside the timing.
    QCoreApplication::processEvents();
}

// The same steps as ShowForm, so the difference between the two is the form itself.
void ShowBare()
{
    QWidget widget;
    widget.resize(644, 234);
    widget.show();
    QCoreApplication::processEvents();
}

void FormStartup(benchmark::State& state)
{
    for (auto _ : state)
        ShowForm();
}

void BareWidgetStartup(benchmark::State& state)
{
    for (auto _ : state)
        ShowBare();
}

// The kernel's high-water mark for the whole process. "VmHWM:   51234 kB" gives 51234, since stol
// skips the blanks and stops at the unit; -1 means the line was not found.
long PeakKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace

BENCHMARK(FormStartup)->Unit(benchmark::kMillisecond);
BENCHMARK(BareWidgetStartup)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    // One window per process, because the peak never falls and a second window would be measured
    // on top of the first. Any value but "form" shows the bare one.
    if (argc > 1 && std::strncmp(argv[1], "--peak=", 7) == 0) {
        std::strcmp(argv[1] + 7, "form") == 0 ? ShowForm() : ShowBare();
        std::cout << argv[1] + 7 << " peak memory: " << PeakKilobytes() << " kB\n";
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
