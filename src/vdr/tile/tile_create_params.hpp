#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/tile/annotation_data_source.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/transform_state.hpp>
#include <vdr/util/weak_handle.hpp>

#include <cstdint>
#include <memory>
#include <numbers>

namespace vdr {

class FileSource;
class GlyphProvider;
class PackedTextureAtlas;
class RendererImageStore;

// What a render source hands to every tile it creates.
struct TileCreateParams {
    float pixelRatio = 1.0f;
    // Bit value 16 turns on collision boxes.
    std::uint32_t debugOptions = 0;
    // The frame's camera, from which the tile pyramid picks its tiles.
    TransformState transformState;
    std::shared_ptr<FileSource> fileSource;
    MapMode mode = MapMode::Continuous;
    // Zoom levels below the ideal one at which tiles are loaded ahead; a source's own value wins.
    std::uint8_t prefetchZoomDelta = 4;
    std::shared_ptr<RendererImageStore> imageStore;
    std::shared_ptr<GlyphProvider> glyphStore;
    // Where tile workers run and where a tile's render-thread jobs are queued.
    TaggedScheduler workerScheduler;
    // The level-of-detail settings of the view cover, and a shift added to the camera zoom.
    double tileLodMinRadius = 3.0;
    double tileLodScale = 1.0;
    double tileLodPitchThreshold = std::numbers::pi / 3;
    double tileLodZoomShift = 0.0;
    std::shared_ptr<PackedTextureAtlas> textureAtlas;
    // The map's annotation store, from which annotation tiles take their data.
    WeakHandle<AnnotationDataSource> annotationStore;
};

}  // namespace vdr
