#pragma once

#include <vdr/util/feature.hpp>

#include <cstdint>
#include <optional>

namespace vdr::style {

// Signed nanoseconds on the renderer's frame clock.
using Duration = std::int64_t;
using TimePoint = std::int64_t;

// How a changed paint or light value blends in: after the delay, over the duration.
struct TransitionTiming {
    std::optional<Duration> duration;
    std::optional<Duration> delay;
    bool enablePlacementFading = true;

    TransitionTiming() = default;
    TransitionTiming(std::optional<Duration> duration_, std::optional<Duration> delay_ = std::nullopt,
                     bool enablePlacementFading_ = true)
        : duration(duration_), delay(delay_), enablePlacementFading(enablePlacementFading_) {}

    // Own members where present, else the defaults'; the own fading flag.
    TransitionTiming reverseMerge(const TransitionTiming& defaults) const {
        return {duration ? duration : defaults.duration, delay ? delay : defaults.delay, enablePlacementFading};
    }

    bool isDefined() const { return duration.has_value() || delay.has_value(); }

    friend bool operator==(const TransitionTiming&, const TransitionTiming&) = default;
};

// {"duration": ms, "delay": ms} with the members that are present, in whole
// milliseconds rounded toward zero.
FeatureValue serializeTransitionOptions(const TransitionTiming& timing);

}  // namespace vdr::style
