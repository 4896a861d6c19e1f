// The answer reader beside RapidJSON's DOM parse and nlohmann::json on the same bytes.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <string>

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

const std::string& Answer(std::int64_t megabytes)
{
    static const std::string one = MakeAnswer(1 << 20);
    static const std::string ten = MakeAnswer(10 << 20);
    return megabytes == 1 ? one : ten;
}

void ReadAnswerWidened(benchmark::State& state)
{
    const std::string& utf8 = Answer(state.range(0));
    const std::u16string text = codepage::FromUtf8(utf8);
    for (auto _ : state)
        benchmark::DoNotOptimize(answer::ReadAnswer(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(utf8.size()));
}

void ReadAnswerFromCodePage(benchmark::State& state)
{
    const std::string& utf8 = Answer(state.range(0));
    const std::string cp936 = codepage::Narrow(codepage::FromUtf8(utf8));
    for (auto _ : state)
        benchmark::DoNotOptimize(answer::ReadAnswer(codepage::Widen(cp936)));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(utf8.size()));
}

void RapidJsonDom(benchmark::State& state)
{
    const std::string& utf8 = Answer(state.range(0));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(utf8.data(), utf8.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(utf8.size()));
}

void NlohmannJson(benchmark::State& state)
{
    const std::string& utf8 = Answer(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(utf8));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(utf8.size()));
}

}  // namespace

BENCHMARK(ReadAnswerWidened)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAnswerFromCodePage)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonDom)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
