#pragma once

#include <vdr/style/font_face.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/light.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/tile/annotation_data_source.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/transform_state.hpp>
#include <vdr/util/weak_handle.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace vdr {

class FileSource;

// One frame's input from the engine map to the renderer; a snapshot, never changed after it is handed over.
struct UpdateParameters {
    using ImageList = std::vector<Immutable<style::Image::Impl>>;
    using SourceList = std::vector<Immutable<style::Source::Impl>>;
    using LayerList = std::vector<Immutable<style::Layer::Impl>>;

    bool styleLoaded = false;
    MapMode mode = MapMode::Continuous;
    float pixelRatio = 1;
    // 0x10 shows collision boxes, 0x20 is the overdraw inspector.
    std::uint32_t debugOptions = 0;
    // Nanoseconds; the largest value in the still modes.
    std::int64_t timePoint = 0;
    TransformState transformState;
    std::string glyphURL;
    // Null unless the style names font faces.
    std::shared_ptr<const FontFaces> fontFaces;
    bool spritesLoaded = false;
    style::TransitionTiming transitionOptions;
    std::shared_ptr<const style::Light::Impl> light;
    // Null lists stand for empty ones.
    std::shared_ptr<const ImageList> images;
    std::shared_ptr<const SourceList> sources;
    std::shared_ptr<const LayerList> layers;
    // The map's annotation store; check it before use: it stops resolving once the map is gone.
    WeakHandle<AnnotationDataSource> annotationStore;
    std::shared_ptr<FileSource> fileSource;
    std::uint8_t prefetchZoomDelta = 4;
    bool stillImageRequest = false;
    bool crossSourceCollisions = true;
    // Minimum radius, scale and pitch threshold (radians) of the tile level of detail; these are handed to each frame.
    std::array<double, 3> tileLodParameters{3.0, 1.0, std::numbers::pi / 3};
    double tileLodZoomShift = 0.0;
};

}  // namespace vdr
