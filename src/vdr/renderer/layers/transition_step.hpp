#pragma once

#include <vdr/style/animated_property.hpp>

#include <utility>

namespace vdr {

// step(animated, declared) moves one animated paint property towards the declared
// value with the declared transition, starting from wherever it stands now.
inline auto transitionStep(const style::TransitionParameters& parameters) {
    return [&parameters](auto& animated, const auto& declared) {
        animated =
            style::DeclaredProperty(declared.value, declared.transition).transition(parameters, std::move(animated));
    };
}

}  // namespace vdr
