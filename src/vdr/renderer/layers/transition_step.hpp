#pragma once

#include <vdr/style/animated_property.hpp>

#include <type_traits>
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

// Puts an animated paint property at its declared value, with no transition: a new layer's start.
inline constexpr auto startAtDeclared = [](auto& animated, const auto& declared) {
    animated = std::decay_t<decltype(animated)>(declared.value);
};

// A visit(animated, declared) that notes whether any animated paint property is transitioning.
struct TransitionFinder {
    template <typename Animated, typename Declared>
    void operator()(const Animated& animated, const Declared&) {
        found = found || animated.hasTransition();
    }
    bool found = false;
};

}  // namespace vdr
