#pragma once

#include <string>

namespace vdr {

// The pattern images one feature uses at the zoom below, at and above the tile's.
struct PatternDependency {
    std::string min;
    std::string mid;
    std::string max;

    friend bool operator==(const PatternDependency&, const PatternDependency&) = default;
};

}  // namespace vdr
