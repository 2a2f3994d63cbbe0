/*
 * Times Color::parse on a mix of notations and on single ones, then the way back to text through
 * stringify. Inputs are prepared before each loop, so only the conversion itself is measured.
 */
#include <vdr/util/color.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// A mix like a real style: names late in the table, hex and the function forms.
const std::vector<std::string>& samples() {
    // Built once, on the first call, and shared by reference after that. The last entry is no
    // colour, so the mix also times a rejected input.
    static const std::vector<std::string> texts = {"yellowgreen",
                                                   "whitesmoke",
                                                   "#abc",
                                                   "#f4a3c2",
                                                   "rgb(12, 34, 56)",
                                                   "rgba(255, 0, 0, 0.5)",
                                                   "hsl(210, 40%, 60%)",
                                                   "hsla(30,100%,25%,0.8)",
                                                   "transparent",
                                                   "not-a-colour"};
    return texts;
}

void BM_ColorParseMix(benchmark::State& state) {
    const auto& texts = samples();
    for (auto _ : state) {
        for (const auto& text : texts) {
            benchmark::DoNotOptimize(vdr::Color::parse(text));
        }
    }
    // Counts strings, not passes: ten per iteration.
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_ColorParseMix);

void BM_ColorParse(benchmark::State& state, const char* text) {
    // Copied up front so that building the std::string isn't timed with the parse.
    const std::string input = text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vdr::Color::parse(input));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ColorParse, name_last, "yellowgreen");
BENCHMARK_CAPTURE(BM_ColorParse, hex6, "#f4a3c2");
BENCHMARK_CAPTURE(BM_ColorParse, rgba, "rgba(255, 0, 0, 0.5)");
BENCHMARK_CAPTURE(BM_ColorParse, hsl, "hsl(210, 40%, 60%)");

void BM_ColorStringify(benchmark::State& state) {
    // The result is dereferenced at once, so this text has to remain one that parse accepts.
    const auto color = *vdr::Color::parse("rgba(18, 52, 86, 0.7)");
    for (auto _ : state) {
        benchmark::DoNotOptimize(color.stringify());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ColorStringify);

}  // namespace

BENCHMARK_MAIN();
