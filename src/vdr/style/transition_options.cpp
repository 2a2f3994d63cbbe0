/*
 * Emits a map of just the timings that are set; integer division makes 1,999,999 ns a duration of
 * 1.
 */
#include <vdr/style/transition_options.hpp>

namespace vdr::style {

FeatureValue serializeTransitionOptions(const TransitionTiming& timing) {
    PropertyMap result;
    if (timing.duration)
        result.emplace("duration", FeatureValue(std::int64_t(*timing.duration / 1000000)));
    if (timing.delay)
        result.emplace("delay", FeatureValue(std::int64_t(*timing.delay / 1000000)));
    return result;
}

}  // namespace vdr::style
