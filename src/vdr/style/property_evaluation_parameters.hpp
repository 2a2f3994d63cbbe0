#pragma once

#include <vdr/style/transition_options.hpp>

namespace vdr::style {

// The zoom levels the map passed recently, kept by the render scene per frame.
struct ZoomHistory {
    float lastZoom = 0;
    float lastFloorZoom = 0;
    float lastIntegerZoom = 0;
    TimePoint lastIntegerZoomTime = 0;
    bool first = true;
};

// The evaluation parameters of one frame.
struct PropertyEvaluationParameters {
    explicit PropertyEvaluationParameters(float zoom_) : zoom(zoom_) {}
    PropertyEvaluationParameters(float zoom_, TimePoint now_, ZoomHistory zoomHistory_ = {},
                                 Duration defaultFadeDuration_ = 0)
        : zoom(zoom_), now(now_), zoomHistory(zoomHistory_), defaultFadeDuration(defaultFadeDuration_) {}

    float zoom;
    TimePoint now = 0;
    ZoomHistory zoomHistory;
    Duration defaultFadeDuration = 0;
    // Set per layer by the render scene before it evaluates the layer.
    bool layerChanged = false;
    bool hasCrossfade = false;
};

// What a render layer passes when it starts transitions.
struct TransitionParameters {
    TimePoint now = 0;
    TransitionTiming defaults;
};

}  // namespace vdr::style
