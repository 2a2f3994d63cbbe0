#pragma once

#include <cstdint>

namespace vdr {

// Consecutive symbol instances [start, end) that share a sort key.
struct SortKeyRange {
    float sortKey = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    friend bool operator==(const SortKeyRange&, const SortKeyRange&) = default;
};

}  // namespace vdr
