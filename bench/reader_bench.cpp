// The answer reader against RapidJSON's DOM on the same answer, interleaved
// in one run: reading with widening on the CP936 answer (against RapidJSON
// on the UTF-8 answer), and reading only on the UTF-16 text. Prints throughput
// ratios (ours / RapidJSON's, above 1 is faster) with min, median and max;
// then peak memory while reading, each in a fresh child process, and the
// memory a hostile answer of a million empty lists takes per value.
// Figures vary from run to run: compare the ratios within one run.

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "codepage/CodePage.h"
#include "exchange/AnswerReader.h"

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

// Peak resident memory above the starting point while `work` runs, in a
// child: free heap memory is handed back first and the peak mark reset, so
// only what the work itself makes resident counts.
long PeakDeltaKilobytes(const std::function<void()>& work)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current size
        const long before = Kilobytes("VmRSS:");
        work();
        const long delta = Kilobytes("VmHWM:") - before;
        (void)!write(pipeFds[1], &delta, sizeof delta);
        _exit(0);
    }
    long delta = -1;
    (void)!read(pipeFds[0], &delta, sizeof delta);
    waitpid(child, nullptr, 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return delta;
}

void Compare(std::size_t megabytes, int rounds)
{
    const std::string utf8 = MakeAnswer(megabytes << 20);
    const std::u16string text = codepage::FromUtf8(utf8);
    const std::string cp936 = codepage::Narrow(text);
    if (!answer::ReadAnswer(codepage::Widen(cp936)) || !ReadRapid(utf8)) {
        std::printf("the answer did not read\n");
        return;
    }
    std::vector<double> widened, readOnly;
    for (int round = 0; round < rounds; ++round) {
        const double rapid = Seconds([&] { ReadRapid(utf8); });
        const double oursWidened = Seconds([&] { answer::ReadAnswer(codepage::Widen(cp936)); });
        const double oursRead = Seconds([&] { answer::ReadAnswer(text); });
        const double rapidAgain = Seconds([&] { ReadRapid(utf8); });
        const double rapidBest = std::min(rapid, rapidAgain);
        widened.push_back(rapidBest / oursWidened);
        readOnly.push_back(rapidBest / oursRead);
    }
    std::printf("%zu MB answer (%zu bytes UTF-8, %zu bytes CP936), %d interleaved rounds\n", megabytes, utf8.size(),
                cp936.size(), rounds);
    PrintSpread("CP936 widened and read / RapidJSON DOM:", widened);
    PrintSpread("UTF-16 read only / RapidJSON DOM:", readOnly);
    const long widenedAndRead = PeakDeltaKilobytes([&] { answer::ReadAnswer(codepage::Widen(cp936)); });
    const long documentOnly = PeakDeltaKilobytes([&] { answer::ReadAnswer(text); });
    const long rapid = PeakDeltaKilobytes([&] { ReadRapid(utf8); });
    std::printf("  peak memory while reading: ours %.1f MiB (%.1f MiB with the widened text), RapidJSON %.1f MiB\n",
                documentOnly / 1024.0, widenedAndRead / 1024.0, rapid / 1024.0);
}

void HostileShape()
{
    constexpr int kValues = 1'000'000;
    std::u16string text = u"[";
    for (int i = 0; i < kValues; ++i)
        text += u"[],";
    text += u"]";
    const long kilobytes = PeakDeltaKilobytes([&] {
        auto document = answer::ReadAnswer(text);
        if (!document)
            std::printf("  unreadable!\n");
    });
    // What reading any answer costs at all (the same steps on "[]"), apart from its values.
    const long fixed = PeakDeltaKilobytes([] { answer::ReadAnswer(u"[]"); });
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
    // Both readers run with malloc keeping what is freed, so that whether a
    // round happens to fault fresh pages in does not decide the ratio. Peak
    // memory is measured apart, with the free memory handed back first.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    std::printf("malloc keeps freed memory for the timings (the same for both readers)\n");
    InChild([] { Compare(1, 41); });
    InChild([] { Compare(10, 11); });
    InChild(HostileShape);
    return 0;
}
