/*
 * Compares string pairs with DefaultCollator and with QCollator, reporting speed and allocations
 * per comparison. Each benchmark hands a pair table and its flags to runVdr or runQt, which builds
 * the collator, notes the global allocation count, loops over the pairs and leaves the arithmetic
 * to countAllocations.
 */
#include <vdr/util/default_collator.hpp>

#include "support/allocation_counter.hpp"

#include <benchmark/benchmark.h>
#include <QCollator>
#include <QLocale>
#include <QString>

#include <string>
#include <vector>

namespace {

// Pairs that share a prefix and differ late, as sorted labels do.
std::vector<std::pair<std::string, std::string>> latinPairs() {
    // Each pair is one name spelled two ways, through accents, strokes, letter case or ß against
    // SS, so the sensitivity flags have something to act on.
    return {{"Ärztekammer Nürnberg", "Ärztekammer Nurnberg"},
            {"Café de la Paix", "Cafe de la Paix"},
            {"São João da Madeira", "Sao Joao da Madeira"},
            {"Straße des 17. Juni", "STRASSE DES 17. JUNI"},
            {"Łódź Kaliska", "Lodz Kaliska"},
            {"Øresundsbron", "Oresundsbron"}};
}

std::vector<std::pair<std::string, std::string>> cjkPairs() {
    // The first three pairs differ only near the end; the last holds two equal strings, which
    // covers the equal result.
    return {{"北京市朝阳区建国路", "北京市朝阳区建国门"},
            {"東京都千代田区丸の内", "東京都千代田区丸ノ内"},
            {"서울특별시 중구 세종대로", "서울특별시 중구 세종로"},
            {"大阪府大阪市北区梅田", "大阪府大阪市北区梅田"}};
}

// Call it right after the timed loop, since it reads the counter again. With 6 pairs, 100
// iterations make 600 comparisons, so 1200 new allocations would report 2.
void countAllocations(benchmark::State& state, std::uint64_t before, std::size_t pairs) {
    const auto comparisons = std::int64_t(state.iterations()) * std::int64_t(pairs);
    state.counters["allocs_per_compare"] = double(vdr::bench::allocations.load() - before) / double(comparisons);
    state.SetItemsProcessed(comparisons);
}

void runVdr(benchmark::State& state, const std::vector<std::pair<std::string, std::string>>& pairs, bool caseSensitive,
            bool diacriticSensitive) {
    const vdr::DefaultCollator collator(caseSensitive, diacriticSensitive);
    // Read after the collator and the pair table exist, so that their own allocations stay out of
    // the figure.
    const std::uint64_t before = vdr::bench::allocations.load();
    for (auto _ : state) {
        for (const auto& [a, b] : pairs) {
            benchmark::DoNotOptimize(collator.compare(a, b));
        }
    }
    countAllocations(state, before, pairs.size());
}

void runQt(benchmark::State& state, const std::vector<std::pair<std::string, std::string>>& pairs, bool caseSensitive,
           bool diacriticSensitive) {
    // A named locale keeps the ordering rules from following the language settings of the machine.
    QCollator collator{QLocale(QLocale::English)};
    collator.setCaseSensitivity(caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    collator.setIgnorePunctuation(false);
    const std::uint64_t before = vdr::bench::allocations.load();
    // QCollator has no diacritic switch; the flag only keeps the rows aligned.
    (void)diacriticSensitive;
    for (auto _ : state) {
        for (const auto& [a, b] : pairs) {
            // Includes the UTF-8 conversion, which the engine's callers would also pay.
            benchmark::DoNotOptimize(collator.compare(QString::fromUtf8(a), QString::fromUtf8(b)));
        }
    }
    countAllocations(state, before, pairs.size());
}

void BM_DefaultCollator_Latin(benchmark::State& s) {
    runVdr(s, latinPairs(), true, true);
}
void BM_DefaultCollator_LatinIgnoringCaseAndAccents(benchmark::State& s) {
    runVdr(s, latinPairs(), false, false);
}
void BM_DefaultCollator_Cjk(benchmark::State& s) {
    runVdr(s, cjkPairs(), true, true);
}
void BM_QCollator_Latin(benchmark::State& s) {
    runQt(s, latinPairs(), true, true);
}
// Drops case only, so this row does a different job from the DefaultCollator row that also ignores
// accents.
void BM_QCollator_LatinIgnoringCase(benchmark::State& s) {
    runQt(s, latinPairs(), false, true);
}
void BM_QCollator_Cjk(benchmark::State& s) {
    runQt(s, cjkPairs(), true, true);
}

BENCHMARK(BM_DefaultCollator_Latin);
BENCHMARK(BM_DefaultCollator_LatinIgnoringCaseAndAccents);
BENCHMARK(BM_DefaultCollator_Cjk);
BENCHMARK(BM_QCollator_Latin);
BENCHMARK(BM_QCollator_LatinIgnoringCase);
BENCHMARK(BM_QCollator_Cjk);

}  // namespace
