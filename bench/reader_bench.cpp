// The whole path the window waits on, Exchange, from the transport's bytes to
// the outcome, against RapidJSON's DOM (rapidjson::Document::Parse) on the
// same answer in UTF-8. One process, glibc's allocator at its defaults (as the
// program runs), rounds alternating which of the two goes first. Prints the
// throughput ratio (RapidJSON's time / ours: above 1 is faster) with min,
// median and max; then peak memory while reading, each in a fresh child
// process, and the memory a hostile answer of a million empty lists takes.
// Figures vary from run to run: compare the ratios within one run.

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "codepage/CodePage.h"
#include "exchange/AnswerReader.h"
#include "exchange/Exchange.h"

namespace {

// Objects, texts with escapes and Chinese, numbers; about `bytes` of UTF-8.
std::string MakeAnswer(std::size_t bytes)
{
    std::string out = R"({"EC":0,"EM":"","ROWS":[)";
    for (int i = 0; out.size() < bytes; ++i) {
        if (i)
            out += ',';
        out += R"({"id":)" + std::to_string(100000 + i) + R"(,"name":"场所\"名称\" \u4e2d )" + std::to_string(i) +
               R"(","price":-12.5e3,"ratio":0.000123,"ok":true,"none":null,"note":"第一行\n第二行\t中文文本 with ASCII",)" +
               R"("tags":["a","b",1,2.5]})";
    }
    return out + "]}";
}

template <class F>
double Seconds(F&& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool ReadRapid(const std::string& utf8)
{
    rapidjson::Document document;
    document.Parse(utf8.data(), utf8.size());
    return !document.HasParseError();
}

void PrintSpread(const char* what, std::vector<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    std::printf("  %-44s min %.2f  median %.2f  max %.2f\n", what, ratios.front(), ratios[ratios.size() / 2],
                ratios.back());
}

long Kilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Peak resident memory above the starting point while the work runs, in a
// child: `setup` runs first and gives the work; then free heap memory is
// handed back and the peak mark reset, so only what the work itself makes
// resident counts.
long PeakDeltaKilobytes(const std::function<std::function<void()>()>& setup)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        const std::function<void()> work = setup();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current size
        const long before = Kilobytes("VmRSS:");
        work();
        const long delta = Kilobytes("VmHWM:") - before;
        (void)!write(pipeFds[1], &delta, sizeof delta);
        _exit(0);
    }
    close(pipeFds[1]);  // so that a child that dies ends the read
    long delta = -1;
    (void)!read(pipeFds[0], &delta, sizeof delta);
    waitpid(child, nullptr, 0);
    close(pipeFds[0]);
    return delta;
}

// Hands back the prepared answer, made ready before the clock starts, as
// libcurl hands over what it received.
class PreparedTransport : public ITransport {
public:
    std::optional<std::string> next;
    std::optional<std::string> Post(const std::string&, const std::string&) override { return std::move(next); }
};

bool RunExchange(PreparedTransport& transport)
{
    return Exchange({u"1096271622", u"场所", u"13800000000", u"123456"}, transport).kind ==
           ExchangeOutcome::Kind::Accepted;
}

void Compare(std::size_t megabytes, int rounds)
{
    const std::string utf8 = MakeAnswer(megabytes << 20);
    const std::string cp936 = codepage::Narrow(codepage::FromUtf8(utf8));
    PreparedTransport transport;
    transport.next = cp936;
    if (!RunExchange(transport) || !ReadRapid(utf8)) {
        std::printf("the answer did not read\n");
        return;
    }
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        transport.next = cp936;
        double rapid = 0;
        double ours = 0;
        if (round % 2 == 0) {
            rapid = Seconds([&] { ReadRapid(utf8); });
            ours = Seconds([&] { RunExchange(transport); });
        } else {
            ours = Seconds([&] { RunExchange(transport); });
            rapid = Seconds([&] { ReadRapid(utf8); });
        }
        ratios.push_back(rapid / ours);
    }
    std::printf("%zu MB answer (%zu bytes UTF-8, %zu bytes CP936), %d rounds alternating which goes first\n",
                megabytes, utf8.size(), cp936.size(), rounds);
    PrintSpread("Exchange on CP936 / RapidJSON DOM on UTF-8:", ratios);
    const long ours = PeakDeltaKilobytes([&] {
        auto prepared = std::make_shared<PreparedTransport>();
        prepared->next = cp936;  // the answer itself: there before the measurement starts
        return [prepared] {
            if (!RunExchange(*prepared))
                std::printf("  not accepted!\n");
        };
    });
    const long rapid = PeakDeltaKilobytes([&] { return [&] { ReadRapid(utf8); }; });
    std::printf("  peak memory beyond the answer: Exchange %.1f MiB (%.2f x the answer), RapidJSON %.1f MiB\n",
                ours / 1024.0, ours * 1024.0 / static_cast<double>(cp936.size()), rapid / 1024.0);
}

void HostileShape()
{
    constexpr int kValues = 1'000'000;
    std::string text = "[";
    for (int i = 0; i < kValues; ++i)
        text += "[],";
    text += "]";
    const long kilobytes = PeakDeltaKilobytes([&] {
        return [&] {
            auto document = answer::ReadAnswer(std::move(text));
            if (!document)
                std::printf("  unreadable!\n");
        };
    });
    // What reading any answer costs at all (the same steps on "[]"), apart from its values.
    const long fixed = PeakDeltaKilobytes([] { return [] { answer::ReadAnswer(std::string("[]")); }; });
    std::printf("hostile answer: \"[\" + a million \"[],\" + \"]\": %.2f bytes a value beyond the input "
                "(%.2f with the fixed %ld KiB that reading \"[]\" takes)\n",
                (kilobytes - fixed) * 1024.0 / (kValues + 1), kilobytes * 1024.0 / (kValues + 1), fixed);
}

}  // namespace

// Each part in a child of its own, so that one part's heap does not shape the next's.
void InChild(const std::function<void()>& part)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        part();
        std::fflush(stdout);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

int main()
{
    std::printf("glibc malloc at its defaults, as the program runs\n");
    InChild([] { Compare(1, 41); });
    InChild([] { Compare(10, 11); });
    InChild(HostileShape);
    return 0;
}
