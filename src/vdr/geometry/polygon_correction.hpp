#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include <vdr/geometry/correction_budget.hpp>
#include <vdr/util/tile_geometry.hpp>

namespace vdr {

// Steps of work one call may take: real features need far fewer (a valid
// ring of 50,000 vertices about 2,000,000), while rings built to cross
// themselves everywhere would hold a worker for minutes. At the limit a run
// has taken a few hundred milliseconds at most.
inline constexpr std::uint64_t polygonCorrectionWorkLimit = 12'000'000;

// And per vertex of a feature: a valid polygon's sweep meets more edges at
// once the more holes it has (a grid of 20,000 lakes needs about 30,000,000
// steps), so a feature is allowed work in proportion to its size.
inline constexpr std::uint64_t polygonCorrectionWorkPerVertex = 256;

// Reads all rings as one even-odd region and returns non-crossing polygons
// (outer ring first, then its holes) with crossings snapped to the grid.
// Inconsistent internal states throw std::runtime_error; a run past workLimit
// throws PolygonCorrectionLimitError.
GeometryCollection correctPolygons(const GeometryCollection& rings,
                                   std::uint64_t workLimit = polygonCorrectionWorkLimit);

// correctPolygons for one feature of a tile, with the limit plus the work per
// vertex: past it the feature is logged once and dropped (an empty
// collection), so the tile lives on.
GeometryCollection correctFeaturePolygons(const GeometryCollection& rings);

namespace geometry {

// True when a and b are at most four units in the last place apart.
inline bool nearlyEqual(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return false;
    }
    // Bit patterns mapped to one ordered integer line: negatives negated,
    // others with the sign bit set, so +0 and -0 meet.
    constexpr std::uint64_t signBit = 0x8000000000000000ULL;
    const auto ordered = [](double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        return (bits & signBit) ? ~bits + 1 : bits | signBit;
    };
    const std::uint64_t ua = ordered(a);
    const std::uint64_t ub = ordered(b);
    return (ua > ub ? ua - ub : ub - ua) <= 4;
}

// Halves away from zero, no tolerance; the low 32 bits of the 64-bit result.
inline std::int32_t roundNearest(double v) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(std::llround(v)));
}

// Rounding with a tolerant half test: values within a few ULPs of a half go
// up (or down), everything else to the nearest with halves away from zero.
inline std::int32_t roundHalfUp(double v) {
    const double f = std::floor(v);
    if (nearlyEqual(v, f + 0.5)) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(std::ceil(v)));
    }
    return roundNearest(v);
}

inline std::int32_t roundHalfDown(double v) {
    const double f = std::floor(v);
    if (nearlyEqual(v, f + 0.5)) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(f));
    }
    return roundNearest(v);
}

}  // namespace geometry
}  // namespace vdr
