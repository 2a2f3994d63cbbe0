#pragma once

// Two sides timed in turns within each iteration, each first every other time,
// so that both meet the same machine (and neither always finds the data warmed
// by the other): on a machine shared with other work their ratio holds while
// absolute times come and go. Needs allocation_counter.hpp included before it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace vdr::bench {

struct TurnTimes {
    std::chrono::steady_clock::duration engine{}, peer{};
    std::uint64_t engineAllocations = 0, peerAllocations = 0;
};

template <typename Engine, typename Peer>
TurnTimes timeInTurns(benchmark::State& state, Engine&& engine, Peer&& peer) {
    using Clock = std::chrono::steady_clock;
    TurnTimes times;
    bool engineFirst = true;
    // One side, timed; the allocation count is read outside the clock.
    const auto run = [](auto& side, Clock::duration& time, std::uint64_t& allocations) {
        const std::uint64_t before = vdr::bench::allocations.load();
        const auto start = Clock::now();
        side();
        time += Clock::now() - start;
        allocations += vdr::bench::allocations.load() - before;
    };
    for (auto _ : state) {
        if (engineFirst) {
            run(engine, times.engine, times.engineAllocations);
            run(peer, times.peer, times.peerAllocations);
        } else {
            run(peer, times.peer, times.peerAllocations);
            run(engine, times.engine, times.engineAllocations);
        }
        engineFirst = !engineFirst;
    }
    return times;
}

}  // namespace vdr::bench
