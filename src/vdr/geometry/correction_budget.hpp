#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace vdr {

// Thrown when one correctPolygons call needs more work than its limit allows;
// the caller drops the feature and keeps the rest of the tile.
class PolygonCorrectionLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace geometry {

// Work left to the correction running on this thread, in steps of the inner
// loops (vertices walked, list entries scanned); unlimited outside a call.
inline thread_local std::uint64_t correctionWorkLeft = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void throwCorrectionLimit();

// One step along a ring's linked vertices, which lie anywhere in memory,
// takes as long as several steps of a scan over a list: walks are charged so,
// or a run of walks over large rings would outlast the limit's intent.
inline constexpr std::uint64_t ringWalkWork = 4;

inline void chargeWork(std::uint64_t units) {
    if (units > correctionWorkLeft) {
        throwCorrectionLimit();
    }
    correctionWorkLeft -= units;
}

// Sets the limit for the calls of one run and restores the previous one.
class CorrectionBudget {
public:
    explicit CorrectionBudget(std::uint64_t limit) : saved_(correctionWorkLeft) { correctionWorkLeft = limit; }
    ~CorrectionBudget() { correctionWorkLeft = saved_; }
    CorrectionBudget(const CorrectionBudget&) = delete;
    CorrectionBudget& operator=(const CorrectionBudget&) = delete;

private:
    std::uint64_t saved_;
};

}  // namespace geometry
}  // namespace vdr
