// The render scene's style difference for 500 layers with one move and five
// replaced layers, beside a textbook longest-common-subsequence table (O(NM))
// over the same entries, which gives the same maps where the subsequence is unique.
#include <vdr/renderer/style_change_set.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace vdr;
using LayerList = std::vector<Immutable<style::Layer::Impl>>;

struct Lists {
    // Held by shared pointers, so that diffLayers can be given the same two lists on every
    // iteration without building them again.
    std::shared_ptr<const LayerList> before;
    std::shared_ptr<const LayerList> after;
};

const Lists& lists() {
    static const Lists made = [] {
        LayerList before;
        for (int i = 0; i < 500; ++i) {
            // The FillLayer is a temporary; only its implementation object is kept in the list.
            before.push_back(style::FillLayer("layer-" + std::to_string(i), "source").impl());
        }
        LayerList after = before;
        // One move and five replaced objects.
        const auto moved = after[100];
        after.erase(after.begin() + 100);
        after.insert(after.begin() + 400, moved);
        for (int i : {3, 50, 222, 333, 480}) {
            after[std::size_t(i)] = style::FillLayer("layer-" + std::to_string(i), "source").impl();
        }
        return Lists{std::make_shared<const LayerList>(std::move(before)),
                     std::make_shared<const LayerList>(std::move(after))};
    }();
    return made;
}

void styleDifference(benchmark::State& state) {
    const auto& l = lists();
    for (auto _ : state) {
        auto changes = diffLayers(l.before, l.after);
        benchmark::DoNotOptimize(changes);
    }
}

// Peer: the dynamic-programming table, then the same walk.
void lcsTablePeer(benchmark::State& state) {
    const auto& l = lists();
    const auto& a = *l.before;
    const auto& b = *l.after;
    for (auto _ : state) {
        const std::size_t n = a.size();
        const std::size_t m = b.size();
        // Each cell holds the length of the longest common subsequence of a from i on and b from j
        // on. The extra row and column stay 0 for an empty rest. With 500 layers a side that is
        // 501 * 501 = 251,001 cells, and a length of 500 fits in 16 bits.
        std::vector<std::uint16_t> table((n + 1) * (m + 1), 0);
        const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * (m + 1) + j]; };
        // Filled from the end, since a cell needs its neighbours at i + 1 and j + 1. Testing
        // before the decrement keeps the unsigned index from passing below 0.
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = m; j-- > 0;) {
                at(i, j) =
                    a[i]->id == b[j]->id ? std::uint16_t(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        std::unordered_map<std::string, Immutable<style::Layer::Impl>> added;
        std::unordered_map<std::string, Immutable<style::Layer::Impl>> removed;
        std::unordered_map<std::string, std::pair<Immutable<style::Layer::Impl>, Immutable<style::Layer::Impl>>>
            changed;
        std::size_t i = 0;
        std::size_t j = 0;
        // Follows the table from the front. For [A, B] against [B, A] both ways are worth 1, and
        // the tie goes to removal: A is removed, B is kept, A is added. A moved layer thus appears
        // in both maps.
        while (i < n || j < m) {
            if (i < n && j < m && a[i]->id == b[j]->id) {
                // The same id with a different object behind it counts as changed.
                if (!(a[i] == b[j])) {
                    changed.try_emplace(a[i]->id, a[i], b[j]);
                }
                ++i;
                ++j;
            } else if (j >= m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
                // If b is used up, the loop condition guarantees that a still has an entry here.
                removed.try_emplace(a[i]->id, a[i]);
                ++i;
            } else {
                added.try_emplace(b[j]->id, b[j]);
                ++j;
            }
        }
        benchmark::DoNotOptimize(added);
        benchmark::DoNotOptimize(removed);
        benchmark::DoNotOptimize(changed);
    }
}

}  // namespace

BENCHMARK(styleDifference)->Unit(benchmark::kMicrosecond);
BENCHMARK(lcsTablePeer)->Unit(benchmark::kMicrosecond);
